#!/usr/bin/env python3
"""Measures the real kovashield window under a private Xvfb: the time from
start to the window's map and to its first painted frame, the CPU the
program uses while it waits for a key (10 s), and saves a screenshot.

    python3 bench/window_measure.py [--exe build/bin/kovashield] [--shot out.png]

Needs Xvfb, xdotool, xwd and ImageMagick's convert.
"""

import argparse
import ctypes
import os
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(ROOT, "build", "bin", "kovashield"))
    parser.add_argument("--shot", default=None)
    parser.add_argument("--idle", type=float, default=10.0)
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
            cx, cy = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2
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
    if args.shot:
        print(f"screenshot: {args.shot} ({g['WIDTH']} x {g['HEIGHT']})")


if __name__ == "__main__":
    main()
