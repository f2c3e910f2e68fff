#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Measures the real kovashield window under a private Xvfb: the time from
start to the window's map and to its first painted frame, the CPU the
program uses while it waits for a key (10 s), and saves a screenshot. With
--decrypt-mib N it then decrypts an N MiB file to a file through the menu, by
real key events, and sets the program's CPU time for it beside kova's for
the same file.

    python3 bench/window_measure.py [--exe build/bin/kovashield] [--shot out.png] [--decrypt-mib 1024]

Needs Xvfb, xdotool, xwd and ImageMagick's convert.
"""

import argparse
import ctypes
import os
import random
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
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.d = self.x.XOpenDisplay(display.encode())
        self.root = self.x.XDefaultRootWindow(self.d)

    def at(self, px, py):
        image = self.x.XGetImage(self.d, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        # XImage: width, height, xoffset, format, data pointer ...
        data = ctypes.cast(image, ctypes.POINTER(ctypes.c_void_p))[2]
        value = ctypes.cast(data, ctypes.POINTER(ctypes.c_uint32))[0] & 0xFFFFFF
        return value


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def type_keys(env, window, *parts):
    for part in parts:
        if part in ("Return", "Escape"):
            subprocess.run(["xdotool", "key", "--window", window, part], env=env, check=True)
        else:
            subprocess.run(["xdotool", "type", "--window", window, part], env=env, check=True)
        time.sleep(0.3)


def measure_decrypt(args, work, env, window, pid, hz):
    """Decrypt through the menu; the CPU time from the last Enter until the
    plaintext has its name, and kova's for the same file."""
    table = bytes(random.Random(5).sample(range(256), 256))
    with open(os.path.join(work, "key.tbl"), "wb") as f:
        f.write(table)
    with open(os.path.join(work, "secret.qvx"), "wb") as f:
        f.write(b"QVX-KOVAKEY.TBL     ")
        for _ in range(args.decrypt_mib):
            f.write(os.urandom(1 << 20).translate(table))
    # kova first, and the disk settled before each run.
    os.sync()
    kova = args.kova or os.path.join(os.path.dirname(args.exe), "kova")
    t = time.monotonic()
    child = subprocess.Popen([kova, "decrypt", "-t", os.path.join(work, "key.tbl"),
                              os.path.join(work, "secret.qvx"), os.path.join(work, "kova.txt")])
    _, status, usage = os.wait4(child.pid, 0)
    kova_wall = time.monotonic() - t
    os.remove(os.path.join(work, "kova.txt"))
    os.sync()
    out = os.path.join(work, "out.txt")
    type_keys(env, window, "2", "Return", "key.tbl", "Return", "4", "Return", "secret.qvx", "Return", "f",
              "out.txt")
    before, t = cpu_ticks(pid), time.monotonic()
    subprocess.run(["xdotool", "key", "--window", window, "Return"], env=env, check=True)
    while not os.path.exists(out):
        time.sleep(0.002)
    window_wall = time.monotonic() - t
    window_cpu = (cpu_ticks(pid) - before) / hz
    for name in ("out.txt", "secret.qvx"):
        os.remove(os.path.join(work, name))
    return window_cpu, window_wall, usage.ru_utime + usage.ru_stime, kova_wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(ROOT, "build", "bin", "kovashield"))
    parser.add_argument("--shot", default=None)
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--decrypt-mib", type=int, default=0)
    parser.add_argument("--kova", default=None, help="kova for the comparison (default: beside --exe)")
    args = parser.parse_args()

    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[w], stderr=subprocess.DEVNULL)
    os.close(w)
    display = ":" + os.read(r, 32).decode().strip()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    pixel = RootPixel(display)
    hz = os.sysconf("SC_CLK_TCK")
    try:
        t = time.monotonic()
        subprocess.run([args.exe, "--version"], stdout=subprocess.DEVNULL, check=True)
        version_s = time.monotonic() - t

        with tempfile.TemporaryDirectory() as work:
            start = time.monotonic()
            program = subprocess.Popen([args.exe], cwd=work, env=env)
            mapped = None
            window = None
            while window is None:
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Kovashield 2.0"], env=env,
                                       capture_output=True, text=True)
                if found.returncode == 0:
                    mapped = time.monotonic() - start
                    window = found.stdout.split()[0]
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                                      capture_output=True, text=True).stdout
            g = dict(line.split("=") for line in geometry.split())
            # The background near the top left corner, clear of the banner.
            cx, cy = int(g["X"]) + int(g["WIDTH"]) // 16, int(g["Y"]) + int(g["HEIGHT"]) // 16
            while pixel.at(cx, cy) != LIGHT_BLUE:
                pass
            first_frame = time.monotonic() - start

            time.sleep(1.0)
            program_before, server_before = cpu_ticks(program.pid), cpu_ticks(xvfb.pid)
            t = time.monotonic()
            time.sleep(args.idle)
            elapsed = time.monotonic() - t
            program_cpu = (cpu_ticks(program.pid) - program_before) / hz / elapsed
            server_cpu = (cpu_ticks(xvfb.pid) - server_before) / hz / elapsed

            if args.shot:
                xwd = subprocess.run(["xwd", "-id", window, "-silent"], env=env, capture_output=True, check=True)
                subprocess.run(["convert", "xwd:-", args.shot], input=xwd.stdout, check=True)

            decrypt = None
            if args.decrypt_mib:
                decrypt = measure_decrypt(args, work, env, window, program.pid, hz)

            subprocess.run(["xdotool", "key", "--window", window, "Escape"], env=env, stderr=subprocess.DEVNULL)
            status = program.wait(timeout=5)
    finally:
        xvfb.terminate()
        xvfb.wait()

    print(f"kovashield --version (process start baseline): {version_s * 1000:7.1f} ms")
    print(f"start to window mapped:                       {mapped * 1000:7.1f} ms")
    print(f"start to first frame (colour 9 on screen):    {first_frame * 1000:7.1f} ms")
    print(f"idle CPU over {elapsed:.1f} s, kovashield:              {program_cpu * 100:7.2f} % of one CPU")
    print(f"idle CPU over {elapsed:.1f} s, Xvfb:                    {server_cpu * 100:7.2f} % of one CPU")
    print(f"exit status after Escape:                     {status}")
    if decrypt:
        window_cpu, window_wall, kova_cpu, kova_wall = decrypt
        print(f"Decrypt {args.decrypt_mib} MiB to a file, the window: {window_cpu:7.2f} CPU-s, {window_wall:6.2f} s")
        print(f"the same file, kova decrypt:                  {kova_cpu:7.2f} CPU-s, {kova_wall:6.2f} s")
        print(f"window / kova CPU time:                       {window_cpu / kova_cpu:7.2f}")
    if args.shot:
        print(f"screenshot: {args.shot} ({g['WIDTH']} x {g['HEIGHT']})")


if __name__ == "__main__":
    main()
