#!/usr/bin/env python3
"""The window program on a real X server (Xvfb) under a window manager (openbox), driven as a person drives
it: clicks and keys through xdotool, windows seen through xdotool, xwininfo and xprop, names through AT-SPI.

Usage: window_x11_test.py DUOMIRA DUOMIRA_CLI CASE   (CASE: the name of a test_ function below without its
prefix). Screenshots are written to DUOMIRA_SCREENSHOTS when it is set. Every process the test starts is ended when it finishes, also when it fails."""

import ctypes
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

TIMEOUT = 30.0  # generous: the machine is shared
CLIENT_HEIGHT = 665
MENU_BAR_HEIGHT = 18  # the menu bar in the designed 12-pixel font


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_for(what, predicate, timeout=TIMEOUT, interval=0.1):
    """Polls until predicate() gives a true value and returns it; fails with `what` after the timeout."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise TestFailure("timed out waiting for " + what)
        time.sleep(interval)


def write_png(path, width, height, rgb):
    """A small 8-bit RGB PNG of one colour."""
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_bmp(path):
    """Width, height and a function giving the (r, g, b) of a pixel (x, y from the top) of a 24/32-bit BMP."""
    data = open(path, "rb").read()
    check(data[:2] == b"BM", path + " is no BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    stride = (width * bits // 8 + 3) // 4 * 4

    def pixel(x, y):
        row = height - 1 - y if height > 0 else y
        at = offset + row * stride + x * bits // 8
        return data[at + 2], data[at + 1], data[at]

    return width, abs(height), pixel


def write_big_bmp(path, width, height):
    """A 24-bit BMP of horizontal stripes, written quickly."""
    stride = (width * 3 + 3) // 4 * 4
    header = b"BM" + struct.pack("<IHHI", 54 + stride * height, 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header)
        for y in range(0, height, 64):
            f.write(bytes([y * 7 % 256]) * (stride * min(64, height - y)))


def read_xwd(data):
    """Width, height and a function giving the pixel value (B, G, R bytes) at (x, y) of a 24- or 32-bit ZPixmap
    XWD dump."""
    fields = struct.unpack_from(">25I", data)
    header_size, width, height = fields[0], fields[4], fields[5]
    bits, bytes_per_line, colours = fields[11], fields[12], fields[19]
    check(bits in (24, 32), "a %d-bit screen" % bits)
    step = bits // 8
    start = header_size + colours * 12
    return width, height, lambda x, y: data[start + y * bytes_per_line + x * step:start + y * bytes_per_line + x * step + 3]


class TCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class CursorWatch:
    """The pointer's cursor as the X server shows it (XFixes)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xfixes = ctypes.CDLL("libXfixes.so.3")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(TCursorImage)
        self.xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(display.encode())
        check(self.display, "no connection to " + display)

    def image(self):
        pointer = self.xfixes.XFixesGetCursorImage(self.display)
        c = pointer.contents
        image = (c.width, c.height, tuple(c.pixels[i] & 0xFFFFFFFF for i in range(c.width * c.height)))
        self.x11.XFree(pointer)
        return image


class PingWatch:
    """Sends the window manager's ping (_NET_WM_PING) to a window and waits for its answer, which the window
    sends to the root window; this connection listens there beside the window manager."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        pass

    Event._fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    def __init__(self, display):
        x11 = self.x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        self.display = x11.XOpenDisplay(display.encode())
        check(self.display, "no connection to " + display)
        self.root = x11.XDefaultRootWindow(self.display)
        self.protocols = x11.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.ping_atom = x11.XInternAtom(self.display, b"_NET_WM_PING", 0)
        # Answers go to the root window for those selecting StructureNotify or SubstructureNotify there.
        x11.XSelectInput(self.display, self.root, (1 << 17) | (1 << 19))
        self.stamp = 1000

    def ping(self, window, timeout):
        """Seconds until the window answered a ping, or None when it did not within timeout."""
        self.stamp += 1
        event = PingWatch.Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = self.protocols
        event.client.format = 32
        event.client.data[0] = self.ping_atom
        event.client.data[1] = self.stamp
        event.client.data[2] = window
        sent = time.monotonic()
        self.x11.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.display)
        while time.monotonic() - sent < timeout:
            while self.x11.XPending(self.display):
                answer = PingWatch.Event()
                self.x11.XNextEvent(self.display, ctypes.byref(answer))
                c = answer.client
                if answer.type == 33 and c.data[0] == self.ping_atom and c.data[1] == self.stamp:
                    return time.monotonic() - sent
            time.sleep(0.005)
        return None


class Session:
    """Xvfb with openbox, and the window program on it."""

    def __init__(self, program, width=1280, height=1024, env=None):
        self.program = program
        self.processes = []
        self.folder = tempfile.mkdtemp(prefix="duomira-x11-")
        self.home = os.path.join(self.folder, "home")
        self.config = os.path.join(self.folder, "config")
        os.makedirs(self.home)
        os.makedirs(self.config)
        self.app = None
        self.main = None
        self.display = None
        self.size = (width, height)
        self.extra_env = env or {}

    # -- processes

    def spawn(self, args, env=None, **kwargs):
        process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def __enter__(self):
        try:
            self.start_server()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if exc[0] is not None and self.display:
            try:
                self.save_screenshot("failed")
            except Exception:  # the screen itself may be what failed
                pass
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def start_server(self):
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.folder, "xvfb.log"), "wb")
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % self.size, "-nolisten", "tcp",
                    "-noreset"], pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                check(byte, "Xvfb did not start")
                number += byte
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.spawn(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the window manager", lambda: "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]))

    def x(self, args, timeout=TIMEOUT):
        result = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout)
        return result.stdout

    def app_env(self):
        env = dict(self.env, QT_QPA_PLATFORM="xcb", HOME=self.home, XDG_CONFIG_HOME=self.config)
        env.update(self.extra_env)
        return env

    def start_app(self):
        self.app = self.spawn([self.program], env=self.app_env(), stdout=subprocess.DEVNULL)
        self.main = wait_for("the main window", lambda: self.windows("^Duomira$"))[0]
        # The window manager has framed it and it has its place.
        wait_for("the frame", lambda: self.frame_extents(self.main) is not None)
        time.sleep(0.3)
        self.x(["xdotool", "mousemove", "--window", str(self.main), "76", str(MENU_BAR_HEIGHT + 24)])
        time.sleep(0.2)
        self.cursor = CursorWatch(self.display)
        self.normal_cursor = self.cursor.image()

    def wait_idle(self):
        """Waits until the work a command started has ended: the normal cursor for a while. Input given during
        work is dropped, so a person waits for this too."""
        calm = [None]

        def idle():
            if self.cursor.image() != self.normal_cursor:
                calm[0] = None
                return False
            calm[0] = calm[0] or time.monotonic()
            return time.monotonic() - calm[0] >= 0.4

        wait_for("the end of the work", idle, 120, 0.02)

    # -- windows

    def windows(self, name=None):
        """The program's mapped windows."""
        args = ["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)]
        if name:
            args += ["--name", name]
        return [int(w) for w in self.x(args).split()]

    def geometry(self, window):
        """Absolute x, y, width, height of a window's client area."""
        out = self.x(["xwininfo", "-id", str(window)])
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
                int(values["Height"]))

    def frame_extents(self, window):
        out = self.x(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"])
        if "=" not in out:
            return None
        return tuple(int(v) for v in out.split("=")[1].split(","))  # left, right, top, bottom

    def work_area(self):
        out = self.x(["xprop", "-root", "_NET_WORKAREA"])
        return tuple(int(v) for v in out.split("=")[1].split(",")[:4])

    def others_than_main(self):
        return [w for w in self.windows() if w != self.main]

    # -- the person

    def menu_bar_height(self):
        return MENU_BAR_HEIGHT

    def shot(self, window=None):
        """An XWD dump of a window, or of the whole screen."""
        args = ["xwd", "-silent"] + (["-id", str(window)] if window else ["-root"])
        return subprocess.run(args, env=self.env, capture_output=True, timeout=TIMEOUT).stdout

    def save_screenshot(self, name):
        """The whole screen as a PNG file in DUOMIRA_SCREENSHOTS (when set), for a person to look at: the
        screen with the program's windows read one by one over it (a dump of the whole screen misses some)."""
        folder = os.environ.get("DUOMIRA_SCREENSHOTS")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        width, height, screen = read_xwd(self.shot())
        layers = []
        if self.app is not None and self.app.poll() is None:
            for window in self.windows():
                x, y, w, h = self.geometry(window)
                layers.append((x, y, w, h, read_xwd(self.shot(window))[2]))
        # Stacking order is not known here: the main window first, then the others over it.
        layers.sort(key=lambda layer: layer[2] * layer[3], reverse=True)

        def pixel(px, py):
            for x, y, w, h, read in reversed(layers):
                if x <= px < x + w and y <= py < y + h:
                    return read(px - x, py - y)
            return screen(px, py)

        raw = b"".join(b"\0" + b"".join(bytes(reversed(pixel(x, y))) for x in range(width)) for y in range(height))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

        ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 1)) +
                    chunk(b"IEND", b""))

    def click_button(self, index):
        """Clicks Button1..Button4 (8, 48, 88, 128 down the group box; 137 x 33 each)."""
        top = self.menu_bar_height() + 8 + 40 * (index - 1)
        self.x(["xdotool", "mousemove", "--window", str(self.main), "76", str(top + 16), "click", "1"])

    def dialog(self):
        return wait_for("a dialog", lambda: self.others_than_main())[0]

    def type_in_dialog(self, text, wait_for_completion=True):
        dialog = self.dialog()
        self.x(["xdotool", "windowactivate", "--sync", str(dialog)])
        self.x(["xdotool", "type", "--delay", "40", text])
        if wait_for_completion:
            # The name field's completion list comes up as a window of its own.
            try:
                wait_for("the completion list", lambda: [w for w in self.others_than_main() if w != dialog], 5)
            except TestFailure:
                pass
        return dialog

    def key(self, *keys):
        """Keys to the window that has the focus."""
        self.x(["xdotool", "key", "--delay", "100"] + list(keys))

    def expect_only_main(self, after):
        try:
            wait_for("nothing but the main window", lambda: not self.others_than_main(), 10)
        except TestFailure:
            names = [(w, self.x(["xdotool", "getwindowname", str(w)]).strip(), self.geometry(w)[2:])
                     for w in self.others_than_main()]
            raise TestFailure("after %s these windows stay mapped: %s" % (after, names))

    def open_through_dialog(self, button, path):
        self.click_button(button)
        self.type_in_dialog(path)
        self.key("Return")
        self.expect_only_main("Enter in the open dialog")
        self.wait_idle()

    def composite(self):
        self.click_button(4)
        time.sleep(0.3)
        self.wait_idle()

    def save_through_dialog(self, path):
        self.click_button(3)
        self.type_in_dialog(path)
        self.key("Return")
        self.expect_only_main("Enter in the save dialog")
        self.wait_idle()
        wait_for(path, lambda: os.path.exists(path))

    def close_normally(self):
        self.x(["xdotool", "windowactivate", "--sync", str(self.main)])
        self.key("alt+F4")
        try:
            code = self.app.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            raise TestFailure("the program did not end after Alt+F4")
        check(code == 0, "the program ended with %d" % code)


# -- the cases


def test_dialogs(program, cli):
    """Enter, Escape: nothing of a dialog stays on the screen, and the next click and key reach the window."""
    with Session(program) as s:
        first = os.path.join(s.folder, "first.png")
        second = os.path.join(s.folder, "second.png")
        write_png(first, 40, 30, (200, 20, 20))
        write_png(second, 30, 40, (20, 20, 200))
        s.start_app()

        # Escape: the first closes the completion list, the second the dialog.
        s.click_button(1)
        s.type_in_dialog(os.path.join(s.folder, "fi"))
        s.key("Escape", "Escape")
        s.expect_only_main("Escape in the open dialog")

        s.open_through_dialog(1, first)
        s.open_through_dialog(2, second)
        # The first dialog once more: a key lost into it earlier would have made this name wrong.
        s.open_through_dialog(1, second)
        s.open_through_dialog(1, first)
        # One click composites: only then is 保存 available and its dialog comes.
        s.composite()
        out = os.path.join(s.folder, "out.bmp")
        s.save_through_dialog(out)
        wait_for("the whole file", lambda: os.path.getsize(out) >= 54 + 40 * 40 * 3)
        time.sleep(0.5)
        width, height, pixel = read_bmp(out)
        check((width, height) == (40, 40), "result %dx%d" % (width, height))
        check(pixel(0, 0) == (110, 20, 110), "top-left %s" % (pixel(0, 0),))  # both sources
        check(pixel(35, 5) == (227, 137, 137), "top-right %s" % (pixel(35, 5),))  # the first alone
        check(pixel(5, 35) == (137, 137, 227), "bottom-left %s" % (pixel(5, 35),))  # the second alone
        s.close_normally()


def test_feedback(program, cli):
    """While a big picture opens, the cursor is busy and nothing of the closed dialog is on the screen;
    afterwards the cursor is the normal one again."""
    with Session(program) as s:
        bmp = os.path.join(s.folder, "big.bmp")
        big = os.path.join(s.folder, "big.jpg")
        write_big_bmp(bmp, 8000, 6000)
        result = subprocess.run([cli, "convert", bmp, big], capture_output=True, timeout=120)
        check(result.returncode == 0, "duomira-cli convert: %s" % result.stderr)
        os.remove(bmp)
        s.start_app()
        cursor = CursorWatch(s.display)
        s.click_button(1)
        dialog = s.type_in_dialog(big)
        # The same pointer position over the window, before and during the work.
        s.x(["xdotool", "mousemove", "--window", str(s.main), "440", "500"])
        time.sleep(0.3)
        check(s.others_than_main() != [], "the dialog went away early")
        # Over the dialog: the normal cursor; it is the same over the main window.
        normal = cursor.image()
        s.key("Return")
        wait_for("the busy cursor", lambda: cursor.image() != normal, 20, 0.005)
        shot = subprocess.run(["xwd", "-silent", "-id", str(s.main)], env=s.env, capture_output=True,
                              timeout=TIMEOUT).stdout
        still_busy = cursor.image() != normal  # the busy cursor is animated
        check(still_busy, "the work ended before the screen was read: a bigger picture is needed")
        check(dialog not in s.windows(), "the dialog is still mapped during the work")
        # The result view's empty area, where the dialog stood, is all one colour.
        width, height, pixel = read_xwd(shot)
        top = s.menu_bar_height() + 184 + 8
        colours = {pixel(x, y) for x in range(8, width - 8, 4) for y in range(top, height - 8, 4)}
        check(len(colours) == 1, "the result area shows %d colours during the work" % len(colours))
        wait_for("the normal cursor", lambda: cursor.image() == normal, 60, 0.05)
        s.expect_only_main("the open")


def test_centred(program, cli):
    """Where the window fits it is centred in the work area, frame included."""
    with Session(program, 1280, 1024) as s:
        s.start_app()
        x, y, width, height = s.geometry(s.main)
        left, right, top, bottom = s.frame_extents(s.main)
        ax, ay, aw, ah = s.work_area()
        frame = (x - left, y - top, width + left + right, height + top + bottom)
        centre = (frame[0] + frame[2] / 2, frame[1] + frame[3] / 2)
        check(abs(centre[0] - (ax + aw / 2)) <= 1 and abs(centre[1] - (ay + ah / 2)) <= 1,
              "frame %s not centred in %s" % (frame, (ax, ay, aw, ah)))


def big_jpeg(s, cli, name="big.jpg"):
    """An 8000 x 6000 JPEG of stripes, made by the companion."""
    bmp = os.path.join(s.folder, "big.bmp")
    big = os.path.join(s.folder, name)
    write_big_bmp(bmp, 8000, 6000)
    result = subprocess.run([cli, "convert", bmp, big], capture_output=True, timeout=120)
    check(result.returncode == 0, "duomira-cli convert: %s" % result.stderr)
    os.remove(bmp)
    return big


def thumbnail_area(s, shot, slot):
    """The colours of a slot's thumbnail on a dump of the main window (Image4 / Image5 at 576 / 712, 16 in
    the group box at 8, 0)."""
    width, height, pixel = read_xwd(shot)
    left = 8 + (576 if slot == 1 else 712)
    top = s.menu_bar_height() + 16
    return [pixel(x, y) for y in range(top + 4, top + 125, 6) for x in range(left + 4, left + 125, 6)]


def test_thumbnail_in_time(program, cli):
    """Opening an 8000 x 6000 JPEG by typing its path and Enter: when the busy cursor ends, the thumbnail is
    already on the screen."""
    with Session(program) as s:
        big = big_jpeg(s, cli)
        s.start_app()
        cursor = CursorWatch(s.display)
        s.x(["xdotool", "mousemove", "--window", str(s.main), "440", "500"])
        time.sleep(0.3)
        normal = cursor.image()
        empty = thumbnail_area(s, s.shot(s.main), 1)
        check(len(set(empty)) == 1, "the empty thumbnail shows %d colours" % len(set(empty)))
        s.click_button(1)
        s.type_in_dialog(big)
        s.x(["xdotool", "mousemove", "--window", str(s.main), "440", "500"])
        s.key("Return")
        wait_for("the busy cursor", lambda: cursor.image() != normal, 20, 0.005)
        wait_for("the normal cursor", lambda: cursor.image() == normal, 60, 0.005)
        shown = thumbnail_area(s, s.shot(s.main), 1)
        # Stripes of grey: many shades, none of them the empty thumbnail's.
        check(empty[0] not in shown, "the thumbnail is not drawn when the cursor says the work is done")
        check(len(set(shown)) > 8, "the thumbnail shows %d colours" % len(set(shown)))
        s.save_screenshot("thumbnail_in_time")
        s.close_normally()


def busy_while(s, cursor, normal, during, what):
    """Waits for the busy cursor, calls during() until the normal cursor is back and returns how many
    times it ran."""
    wait_for("the busy cursor of " + what, lambda: cursor.image() != normal, 30, 0.005)
    runs = 0
    while cursor.image() != normal:
        during()
        runs += 1
    return runs


def busy_around(s, cursor, normal, start, during, what):
    """Calls start() (a key or a click) and busy_while(). Short work can end before xdotool returns, so the
    cursor is watched from before start() on."""
    failures = []

    def watch():
        try:
            busy_while(s, cursor, normal, during, what)
        except TestFailure as e:
            failures.append(e)

    watcher = threading.Thread(target=watch)
    watcher.start()
    start()
    watcher.join()
    if failures:
        raise failures[0]
    # Input is dropped until the work has ended, a little after the cursor turned normal.
    s.wait_idle()


def save_as_png(s, path):
    """In the save dialog: the PNG entry of the type list (the third), then the name and Enter. Each step
    waits for what the one before it opened or closed, so a slow machine takes the same path."""
    dialog = s.dialog()
    s.x(["xdotool", "windowactivate", "--sync", str(dialog)])
    time.sleep(0.5)
    x, y, width, height = s.geometry(dialog)

    def popups():
        return [w for w in s.others_than_main() if w != dialog]

    s.x(["xdotool", "mousemove", str(x + width // 2), str(y + height - 24), "click", "1"])
    wait_for("the type list", popups, 10, 0.05)
    # A popup is mapped a moment before it takes the keyboard.
    time.sleep(0.5)
    s.key("Home", "Down", "Down", "Return")
    wait_for("the type list to close", lambda: not popups(), 10, 0.05)
    time.sleep(0.3)
    s.x(["xdotool", "mousemove", str(x + width // 2), str(y + height - 54), "click", "1"])
    time.sleep(0.3)
    s.key("ctrl+a")  # the name field keeps the last name
    s.x(["xdotool", "type", "--delay", "40", path])
    s.key("Return")


def wait_busy(s, cursor, normal, what):
    """Waits for the busy cursor; a failure names the windows still mapped (a dialog that kept the keys)."""
    try:
        wait_for("the busy cursor of " + what, lambda: cursor.image() != normal, 30, 0.005)
    except TestFailure:
        names = [s.x(["xdotool", "getwindowname", str(w)]).strip() for w in s.others_than_main()]
        s.save_screenshot("no_busy_cursor")
        raise TestFailure("timed out waiting for the busy cursor of %s; other windows: %s" % (what, names))


def test_alive_during_work(program, cli):
    """While a long open, compositing, effect and save run, the window answers the window manager's ping within
    a second, a closed menu leaves no pixels behind, a click on 保存 is dropped and not replayed, and a close
    asked for during a save closes the window once the file is complete."""
    with Session(program) as s:
        big = big_jpeg(s, cli)
        s.start_app()
        cursor = CursorWatch(s.display)
        pings = PingWatch(s.display)
        s.x(["xdotool", "mousemove", "--window", str(s.main), "440", "500"])
        time.sleep(0.3)
        normal = cursor.image()

        def answered():
            delay = pings.ping(s.main, 1.0)
            check(delay is not None, "a ping went unanswered for a second during the work")

        for slot in (1, 2):
            s.click_button(slot)
            s.type_in_dialog(big)
            s.x(["xdotool", "mousemove", "--window", str(s.main), "440", "500"])
            s.key("Return")
            busy_while(s, cursor, normal, answered, "opening")
            s.wait_idle()
            s.expect_only_main("the open")
        busy_around(s, cursor, normal, lambda: s.click_button(4), answered, "compositing")
        s.expect_only_main("compositing")
        time.sleep(0.5)

        # 画像 → ぼかす by keyboard: the menu's rectangle shows the window as it was before the menu opened.
        before = s.shot()
        s.x(["xdotool", "windowactivate", "--sync", str(s.main)])
        s.key("alt+p")
        menu = wait_for("the picture menu", lambda: s.others_than_main())[0]
        mx, my, mw, mh = s.geometry(menu)
        # A menu is mapped a moment before it takes the keyboard: a key sent in between reaches the window.
        time.sleep(0.5)
        shots = []
        busy_around(s, cursor, normal, lambda: s.key("b"), lambda: (answered(), shots.append(s.shot())),
                    "the blur")
        check(shots, "no screen read during the blur")
        width, height, old = read_xwd(before)
        changed = []
        for shot in shots[1:] or shots:
            _, _, now = read_xwd(shot)
            changed.append(sum(1 for y in range(my + 2, my + mh - 2, 3) for x in range(mx + 2, mx + mw - 2, 3)
                               if now(x, y) != old(x, y)))
        check(changed[-1] == 0, "during the blur %s pixels of the closed menu differ from before it" % changed)

        # A PNG save, and a click on 保存 and a key during it: both dropped, no dialog comes afterwards.
        out = os.path.join(s.folder, "out.png")
        s.click_button(3)
        save_as_png(s, out)
        wait_busy(s, cursor, normal, "the save")
        s.click_button(3)
        check(cursor.image() != normal, "the save ended before the click: a bigger picture is needed")
        s.key("Return")
        busy_while(s, cursor, normal, answered, "the save")
        time.sleep(1.5)
        s.expect_only_main("clicks on 保存 during the save")
        size = os.path.getsize(out)
        check(size > 100000, "the saved file has %d bytes" % size)

        # The window is closed during a second save: the save ends, complete, then the window closes.
        again = os.path.join(s.folder, "again.png")
        s.click_button(3)
        save_as_png(s, again)
        wait_busy(s, cursor, normal, "the second save")
        s.x(["xdotool", "key", "alt+F4"])
        try:
            code = s.app.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            raise TestFailure("the window did not close after the save")
        check(code == 0, "the program ended with %d" % code)
        check(os.path.getsize(again) == size, "the save cut short: %d bytes of %d" % (os.path.getsize(again), size))


def test_dialog_folders(program, cli):
    """Each slot's open dialog starts in the folder of the picture last opened in that slot, also when its
    whole path was typed: a bare name then finds the picture beside it."""
    with Session(program) as s:
        folders = [os.path.join(s.folder, "first", "deeper"), os.path.join(s.folder, "second")]
        for folder in folders:
            os.makedirs(folder)
        colours = {"a": (200, 30, 30), "b": (30, 200, 30), "c": (30, 30, 200), "d": (200, 200, 30)}
        for name, colour in colours.items():
            folder = folders[0] if name in "ab" else folders[1]
            write_png(os.path.join(folder, name + ".png"), 16, 16, colour)
        s.start_app()

        def thumbnail(slot):
            values = set(thumbnail_area(s, s.shot(s.main), slot))
            check(len(values) == 1, "slot %d shows %d colours" % (slot, len(values)))
            b, g, r = values.pop()
            return r, g, b

        s.open_through_dialog(1, os.path.join(folders[0], "a.png"))
        s.open_through_dialog(2, os.path.join(folders[1], "c.png"))
        s.open_through_dialog(1, "b.png")
        s.open_through_dialog(2, "d.png")
        time.sleep(0.5)
        check(thumbnail(1) == colours["b"], "slot 1 shows %s" % (thumbnail(1),))
        check(thumbnail(2) == colours["d"], "slot 2 shows %s" % (thumbnail(2),))
        s.open_through_dialog(1, "a.png")
        time.sleep(0.5)
        check(thumbnail(1) == colours["a"], "slot 1 shows %s" % (thumbnail(1),))
        s.close_normally()


def check_inside(s, window, area, what):
    x, y, width, height = s.geometry(window)
    left, right, top, bottom = s.frame_extents(window) or (0, 0, 0, 0)
    ax, ay, aw, ah = area
    frame = (x - left, y - top, width + left + right, height + top + bottom)
    check(frame[0] >= ax and frame[1] >= ay and frame[0] + frame[2] <= ax + aw and frame[1] + frame[3] <= ay + ah,
          "%s with its frame %s is not inside the available area %s" % (what, frame, area))
    return x, y, width, height


def test_small_screens(program, cli):
    """On 1024 x 600 and 800 x 600 screens the window and the file dialog fit the available area, frame included;
    on 1024 x 600 every control and the result area's bottom are on the screen."""
    for size in ((1024, 600), (800, 600)):
        with Session(program, *size) as s:
            source = os.path.join(s.folder, "source.png")
            write_png(source, 1500, 1200, (90, 140, 40))
            s.start_app()
            area = s.work_area()
            x, y, width, height = check_inside(s, s.main, area, "the main window")
            s.open_through_dialog(1, source)
            s.open_through_dialog(2, source)
            s.composite()
            time.sleep(1.5)
            s.click_button(1)
            dialog = s.dialog()
            time.sleep(0.5)
            check_inside(s, dialog, area, "the open dialog")
            s.save_screenshot("small_screen_%dx%d_dialog" % size)
            s.key("Escape")
            s.expect_only_main("Escape")
            time.sleep(0.5)
            s.save_screenshot("small_screen_%dx%d" % size)
            if size[0] >= 1024:
                # The second thumbnail's right edge (8 + 712 + 129) and the result area down to the window's
                # bottom: the result's horizontal scroll bar, just above it, is grey, not the screen's black.
                check(width >= 8 + 712 + 129, "the client area is %d wide" % width)
                _, _, pixel = read_xwd(s.shot(s.main))
                bar = pixel(width // 2, height - 6)
                check(bar != b"\0\0\0", "no scroll bar at the bottom of the window")
            s.close_normally()


def test_no_bus(program, cli):
    """Without a session bus the program starts none: nothing outlives it and nothing is written under home."""
    with Session(program) as s:
        for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            s.env.pop(name, None)
        for _ in range(3):
            s.start_app()
            s.close_normally()
            time.sleep(0.5)
            stayed = []
            for pid in os.listdir("/proc"):
                try:
                    with open("/proc/%s/environ" % pid, "rb") as f:
                        if ("HOME=" + s.home).encode() + b"\0" in f.read():
                            stayed.append(open("/proc/%s/comm" % pid).read().strip())
                except OSError:
                    pass
            check(not stayed, "processes outlived the program: %s" % stayed)
            written = folder_contents(s.home) + folder_contents(s.config)
            check(not written, "the window program wrote " + ", ".join(written))


def folder_contents(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.join(root, name) for name in dirs + files]
    return found


def own_session_bus():
    """Runs this case again on a session bus of its own, as a desktop has one; it ends with the case. (Without
    one, libdbus would start a bus itself and note its address under the home folder.)"""
    if os.environ.get("DUOMIRA_SESSION_BUS") != "1":
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv,
                   dict(os.environ, DUOMIRA_SESSION_BUS="1"))


def test_no_settings(program, cli):
    """Nothing is written under the home or configuration folders by either program."""
    own_session_bus()
    with Session(program) as s:
        source = os.path.join(s.folder, "source.png")
        write_png(source, 8, 8, (1, 2, 3))
        s.start_app()
        s.open_through_dialog(1, source)
        s.open_through_dialog(2, source)
        s.composite()
        s.save_through_dialog(os.path.join(s.folder, "out.bmp"))
        s.close_normally()
        written = folder_contents(s.home) + folder_contents(s.config)
        check(not written, "the window program wrote " + ", ".join(written))

        env = s.app_env()
        for args in (["convert", source, os.path.join(s.folder, "c.gif")],
                     ["composite", source, source, os.path.join(s.folder, "c.bmp"), "--effect", "blur"]):
            result = subprocess.run([cli] + args, env=env, capture_output=True, timeout=TIMEOUT)
            check(result.returncode == 0, "duomira-cli %s: %s" % (args[0], result.stderr))
        written = folder_contents(s.home) + folder_contents(s.config)
        check(not written, "the companion wrote " + ", ".join(written))


# Every control's accessible name (role, name), in the window's own words.
EXPECTED_NAMES = [
    ("push button", "1枚目を開く(O)"), ("push button", "2枚目を開く(O)"), ("push button", "保存(S)"),
    ("push button", "合成(T)"),
    ("text", "1枚目の画像のファイル名"), ("text", "2枚目の画像のファイル名"),
    ("image", "1枚目の画像"), ("image", "2枚目の画像"), ("filler", "合成の結果"),
]


def accessible_tree(application, nodes=None):
    found = []

    def walk(node, depth):
        if node is None or depth > 30:
            return
        try:
            found.append((node.getRoleName(), node.name, node.description))
            if nodes is not None:
                nodes.append(node)
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)
        except Exception:  # a child that went away meanwhile
            pass

    walk(application, 0)
    return found


def test_accessible_names(program, cli):
    """Under AT-SPI every control has a name, and the two open dialogs tell themselves apart."""
    own_session_bus()  # the accessibility bus is found through it
    with Session(program, env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"}) as s:
        launcher = s.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=s.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        check(launcher.poll() is None, "the accessibility bus did not start")
        os.environ["DISPLAY"] = s.display
        import pyatspi  # after the bus exists

        s.start_app()

        def application():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == s.app.pid:
                    return app
            return None

        app = wait_for("the program on the accessibility bus", application)
        tree = wait_for("the main window's controls", lambda: [n for n in accessible_tree(app) if n[0] == "image"]
                        and accessible_tree(app))
        pairs = {(role, name) for role, name, _ in tree}
        for expected in EXPECTED_NAMES:
            check(expected in pairs, "no control %s; found %s" % (expected, sorted(pairs)))
        # The result is named once, on the scroll area a reader lands on; the picture inside it has no name of
        # its own. Every other control has one.
        check([name for _, name, _ in tree].count("合成の結果") == 1, "the result is named more than once")
        unnamed = [role for role, name, _ in tree
                   if not name and role in ("push button", "text", "image", "progress bar", "scroll pane")]
        check(unnamed == ["image"], "controls without a name: %s" % unnamed)

        # Both open buttons list their key, the repeated accelerator too.
        nodes = []
        accessible_tree(app, nodes)
        keys = {}
        for node in nodes:
            if node.getRoleName() == "push button" and "を開く" in node.name:
                action = node.queryAction()
                keys[node.name] = [action.getKeyBinding(i) for i in range(action.nActions)]
        check(len(keys) == 2 and all(any("O" in k for k in bindings) for bindings in keys.values()),
              "key bindings of the open buttons: %s" % keys)

        source = os.path.join(s.folder, "source.png")
        write_png(source, 4, 4, (9, 9, 9))

        def dialog_name():
            s.dialog()
            return wait_for("the dialog's name",
                            lambda: [name for role, name, _ in accessible_tree(app) if role == "dialog" and name])

        s.click_button(1)
        dialog_names = [dialog_name()]
        s.type_in_dialog(source)  # the second dialog opens once a first picture is there
        s.key("Return")
        s.expect_only_main("Enter")
        s.wait_idle()  # a click while the picture opens is dropped
        s.click_button(2)
        dialog_names.append(dialog_name())
        s.key("Escape")
        s.expect_only_main("Escape")
        check(dialog_names[0] != dialog_names[1], "the open dialogs share the name %s" % dialog_names[0])

        # While a large compositing runs, the progress window is there as a dialog with its text.
        big = os.path.join(s.folder, "big.bmp")
        write_big_bmp(big, 6000, 4000)
        s.open_through_dialog(1, big)
        s.open_through_dialog(2, big)
        s.click_button(4)

        def progress_window():
            found = []
            for role, name, _ in accessible_tree(app):
                if role in ("dialog", "alert") and name == "少々お待ちください":
                    found.append(role)
            return found

        found = wait_for("the progress window on the accessibility bus", progress_window, 60, 0.02)
        check(found, "no progress dialog")
        check("1枚目を開く" in dialog_names[0] and "2枚目を開く" in dialog_names[1], "dialogs: %s" % dialog_names)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        sys.exit("usage: %s DUOMIRA DUOMIRA_CLI {%s}" % (sys.argv[0], ",".join(CASES)))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # ctest's timeout: the sessions still clean up
    try:
        CASES[sys.argv[3]](sys.argv[1], sys.argv[2])
    except TestFailure as failure:
        print("FAILED:", failure)
        sys.exit(1)
    print("passed")
