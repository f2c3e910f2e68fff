#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Measures the real kovashield window under a private Xvfb, driven through
its menu by real key events, in several rounds:

- the time from start to the first painted frame, in a small start folder
  and in a crowded one (--crowded entries);
- the threads and resident memory once the frame is up;
- a Decrypt of a --decrypt-mib MiB file to a file: the program's CPU time
  from the last Enter until the plaintext has its name, beside kova
  decrypt's CPU time for the same file in the same round;
- an Encrypt of a small file in a folder of 10 entries and in the crowded
  folder, from the target's Enter until the encrypted file has its name;
- the CPU used while it waits for a key (round one only).

With --exe-before an older build runs the same rounds, alternating with the
new one, and gets its own rows. Figures are medians with [min-max]; the
goals at the end are judged on the new build's medians, so each can fail.

    python3 bench/window_measure.py [--exe build/bin/kovashield] [--exe-before PATH]
        [--rounds 5] [--decrypt-mib 1024] [--crowded 1000000] [--dir /dev/shm] [--shot out.png]

Needs Xvfb, xdotool; --shot also xwd and ImageMagick's convert.
"""

import argparse
import ctypes
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIGHT_BLUE = 0x5555FF


class RootPixel:
    """Reads one pixel of the root window through Xlib, in well under 1 ms."""

    def __init__(self, display):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.d = self.x.XOpenDisplay(display.encode())
        self.root = self.x.XDefaultRootWindow(self.d)

    def at(self, px, py):
        image = self.x.XGetImage(self.d, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        # XImage: width, height, xoffset, format, data pointer ...
        data = ctypes.cast(image, ctypes.POINTER(ctypes.c_void_p))[2]
        value = ctypes.cast(data, ctypes.POINTER(ctypes.c_uint32))[0] & 0xFFFFFF
        self.x.XFree(ctypes.c_void_p(data))
        self.x.XFree(ctypes.c_void_p(image))
        return value


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def status_of(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.split()[0] if value.split() else ""
    if "VmRSS" not in values:
        raise RuntimeError(f"kovashield {pid} ended")
    return int(values["Threads"]), int(values["VmRSS"]) / 1024


def wait_for(path, limit=600):
    end = time.monotonic() + limit
    while not os.path.exists(path):
        if time.monotonic() > end:
            raise RuntimeError(f"{path} did not appear")
        time.sleep(0.001)


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[w], stderr=subprocess.DEVNULL)
    os.close(w)
    display = ":" + os.read(r, 32).decode().strip()
    os.close(r)
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("SDL_RENDER_DRIVER", None)
    return xvfb, env, RootPixel(display)


class Window:
    """One run of the program in a folder, up to its first frame, on an X
    server of its own: a second program on one display was seen to end at
    once, and a window left by the one before could be found instead."""

    def __init__(self, exe, folder, _env=None, _pixel=None):
        self.xvfb, env, pixel = start_xvfb()
        self.env = env
        start = time.monotonic()
        self.process = subprocess.Popen([exe], cwd=folder, env=env)
        self.window = None
        while self.window is None:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                                    "Kovashield 2.0"], env=env,
                                   capture_output=True, text=True)
            if found.returncode == 0:
                self.window = found.stdout.split()[0]
            if time.monotonic() - start > 60:
                raise RuntimeError("no window")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window], env=env,
                                  capture_output=True, text=True).stdout
        self.geometry = dict(line.split("=") for line in geometry.split())
        # The background near the top left corner, clear of the banner.
        cx = int(self.geometry["X"]) + int(self.geometry["WIDTH"]) // 16
        cy = int(self.geometry["Y"]) + int(self.geometry["HEIGHT"]) // 16
        while pixel.at(cx, cy) != LIGHT_BLUE:
            if time.monotonic() - start > 60:
                raise RuntimeError("no first frame")
        self.first_frame = time.monotonic() - start

    def keys(self, *parts):
        for part in parts:
            if self.process.poll() is not None:
                raise RuntimeError(f"kovashield ended (status {self.process.returncode}) before {part!r}")
            if part in ("Return", "Escape"):
                subprocess.run(["xdotool", "key", "--window", self.window, part], env=self.env, check=True)
            else:
                subprocess.run(["xdotool", "type", "--delay", "1", "--window", self.window, part], env=self.env,
                               check=True)
            time.sleep(0.15)

    def cpu(self):
        return cpu_ticks(self.process.pid)

    def quit(self):
        subprocess.run(["xdotool", "key", "--window", self.window, "Escape"], env=self.env, stderr=subprocess.DEVNULL)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.xvfb.terminate()
        self.xvfb.wait()


def encrypt_through_menu(window, folder, source, target):
    """The time from the target name's Enter (the name's lookups, the
    question, the work) until the encrypted file has its name."""
    path = os.path.join(folder, target)
    if os.path.exists(path):
        os.remove(path)
    window.keys("3", "Return", source, "Return", target)
    t = time.monotonic()
    # Enter, then N to keep the original; the N waits in the queue.
    subprocess.run(["xdotool", "key", "--window", window.window, "Return", "n"], env=window.env, check=True)
    wait_for(path)
    elapsed = time.monotonic() - t
    time.sleep(0.2)
    os.remove(path)
    return elapsed


def spread(values, scale=1.0, unit=""):
    if not values:
        return "-"
    m = statistics.median(values) * scale
    return f"{m:8.2f}{unit} [{min(values) * scale:.2f}-{max(values) * scale:.2f}]"


def make_crowded(folder, entries):
    os.makedirs(folder, exist_ok=True)
    for i in range(entries):
        # Empty files: the directory is what costs, not their bytes.
        os.close(os.open(os.path.join(folder, f"F{i:07d}.DAT"), os.O_CREAT | os.O_WRONLY, 0o644))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(ROOT, "build", "bin", "kovashield"))
    parser.add_argument("--exe-before", default=None)
    parser.add_argument("--kova", default=None, help="kova for the comparison (default: beside --exe)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--decrypt-mib", type=int, default=1024)
    parser.add_argument("--crowded", type=int, default=1000000, help="entries of the crowded folder; 0: none")
    parser.add_argument("--dir", default="/dev/shm", help="where the folders go")
    parser.add_argument("--idle", type=float, default=5.0)
    parser.add_argument("--shot", default=None)
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    if args.exe_before:
        args.exe_before = os.path.abspath(args.exe_before)
    kova = args.kova or os.path.join(os.path.dirname(args.exe), "kova")
    builds = {"": args.exe}
    if args.exe_before:
        builds[", before"] = args.exe_before

    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[w], stderr=subprocess.DEVNULL)
    os.close(w)
    display = ":" + os.read(r, 32).decode().strip()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("SDL_RENDER_DRIVER", None)
    pixel = RootPixel(display)
    hz = os.sysconf("SC_CLK_TCK")
    rows = {}

    def add(name, value):
        rows.setdefault(name, []).append(value)

    work = tempfile.mkdtemp(prefix="kova-window-", dir=args.dir)
    try:
        small = os.path.join(work, "small")
        os.makedirs(small)
        table = bytes(random.Random(5).sample(range(256), 256))
        with open(os.path.join(small, "key.tbl"), "wb") as f:
            f.write(table)
        with open(os.path.join(small, "plain.txt"), "wb") as f:
            f.write(os.urandom(64 << 10))
        if args.decrypt_mib:
            with open(os.path.join(small, "secret.qvx"), "wb") as f:
                f.write(b"QVX-KOVAKEY.TBL     ")
                for _ in range(args.decrypt_mib):
                    f.write(os.urandom(1 << 20).translate(table))
        for i in range(10 - len(os.listdir(small))):
            open(os.path.join(small, f"F{i}.DAT"), "w").close()
        crowded = os.path.join(work, "crowded")
        if args.crowded:
            t = time.monotonic()
            make_crowded(crowded, args.crowded)
            shutil.copy(os.path.join(small, "key.tbl"), crowded)
            shutil.copy(os.path.join(small, "plain.txt"), crowded)
            print(f"(crowded folder of {args.crowded} entries made in {time.monotonic() - t:.1f} s)", flush=True)

        def run_once(suffix, exe):
                window = Window(exe, small, env, pixel)
                add("first frame, ms" + suffix, window.first_frame * 1000)
                time.sleep(0.5)
                threads, rss = status_of(window.process.pid)
                add("threads after the first frame" + suffix, threads)
                add("resident MiB after the first frame" + suffix, rss)
                if round_ == 0 and args.idle > 0:
                    before, t = window.cpu(), time.monotonic()
                    time.sleep(args.idle)
                    add("idle CPU, % of one core" + suffix, (window.cpu() - before) / hz / (time.monotonic() - t) * 100)
                if round_ == 0 and args.shot and not suffix:
                    xwd = subprocess.run(["xwd", "-id", window.window, "-silent"], env=window.env, capture_output=True,
                                         check=True)
                    subprocess.run(["convert", "xwd:-", args.shot], input=xwd.stdout, check=True)
                window.keys("2", "Return", "key.tbl", "Return")
                add("Encrypt 64 KiB among 10 entries, ms" + suffix,
                    encrypt_through_menu(window, small, "plain.txt", "out.qvx") * 1000)
                if args.decrypt_mib:
                    out = os.path.join(small, "out.txt")
                    window.keys("4", "Return", "secret.qvx", "Return", "f", "out.txt")
                    before, t = window.cpu(), time.monotonic()
                    subprocess.run(["xdotool", "key", "--window", window.window, "Return"], env=window.env, check=True)
                    wait_for(out)
                    add(f"Decrypt {args.decrypt_mib} MiB, wall s" + suffix, time.monotonic() - t)
                    window_cpu = (window.cpu() - before) / hz
                    add(f"Decrypt {args.decrypt_mib} MiB, CPU s" + suffix, window_cpu)
                    _, rss_after = status_of(window.process.pid)
                    add("resident MiB after the Decrypt" + suffix, rss_after)
                    os.remove(out)
                    add("Decrypt CPU / kova's" + suffix, window_cpu / kova_cpu)
                window.quit()
                if args.crowded:
                    window = Window(exe, crowded, env, pixel)
                    add(f"first frame among {args.crowded} entries, ms" + suffix, window.first_frame * 1000)
                    window.keys("2", "Return", "key.tbl", "Return")
                    add(f"Encrypt 64 KiB among {args.crowded} entries, ms" + suffix,
                        encrypt_through_menu(window, crowded, "plain.txt", "out.qvx") * 1000)
                    window.quit()

        for round_ in range(args.rounds):
            order = list(builds.items())
            if round_ % 2:
                order.reverse()
            if args.decrypt_mib:
                # kova on the same file, in the same round.
                out = os.path.join(small, "out.txt")
                child = subprocess.Popen([kova, "decrypt", "-t", os.path.join(small, "key.tbl"),
                                          os.path.join(small, "secret.qvx"), out])
                _, _, usage = os.wait4(child.pid, 0)
                kova_cpu = usage.ru_utime + usage.ru_stime
                add(f"kova decrypt {args.decrypt_mib} MiB, CPU s", kova_cpu)
                os.remove(out)
            for suffix, exe in order:
                # A program ended by something outside (another user's kill)
                # spoils only its own attempt: the round is run once more.
                for attempt in (1, 2):
                    try:
                        run_once(suffix, exe)
                        break
                    except RuntimeError as failure:
                        if attempt == 2:
                            raise
                        gone = "" if xvfb.poll() is None else f"; Xvfb ended too ({xvfb.returncode})"
                        print(f"(retrying the round: {failure}{gone})", flush=True)
            print(f"(round {round_ + 1} of {args.rounds} done)", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"\n== the real window under Xvfb, {args.rounds} rounds, folders in {args.dir}: median [min-max] ==")
    for name, values in rows.items():
        print(f"{name:52s} {spread(values)}")

    def med(name):
        return statistics.median(rows[name]) if name in rows else None

    print("\ngoals (the new build's medians):")
    verdicts = []
    ratio = med("Decrypt CPU / kova's")
    if ratio is not None:
        verdicts.append((ratio <= 1.1, f"window Decrypt CPU <= 1.1 x kova's ({ratio:.2f})"))
    verdicts.append((med("first frame, ms") < 60, f"first frame < 60 ms ({med('first frame, ms'):.1f} ms)"))
    if args.crowded:
        crowded_frame = med(f"first frame among {args.crowded} entries, ms")
        verdicts.append((crowded_frame < 100, f"first frame among {args.crowded} entries < 100 ms"
                                              f" ({crowded_frame:.1f} ms)"))
        e10 = med("Encrypt 64 KiB among 10 entries, ms")
        eN = med(f"Encrypt 64 KiB among {args.crowded} entries, ms")
        verdicts.append((eN <= 3 * e10, f"Encrypt among {args.crowded} entries <= 3 x among 10"
                                        f" ({eN:.1f} / {e10:.1f} ms = {eN / e10:.2f})"))
    for met, text in verdicts:
        print(f"  {'met    ' if met else 'MISSED '}{text}")


if __name__ == "__main__":
    main()
