#!/usr/bin/env python3
"""The window program on a real X server (Xvfb) under a window manager (openbox), driven as a person drives
it: clicks and keys through xdotool, windows seen through xdotool, xwininfo and xprop, names through AT-SPI.

Usage: window_x11_test.py DUOMIRA DUOMIRA_CLI CASE   (CASE: dialogs, feedback, small_screen, centred,
no_settings, accessible_names). Every process the test starts is ended when it finishes, also when it fails."""

import ctypes
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

TIMEOUT = 30.0  # generous: the machine is shared
CLIENT_HEIGHT = 665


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
    """Width, height and a function giving the pixel value at (x, y) of a 32-bit ZPixmap XWD dump."""
    fields = struct.unpack_from(">25I", data)
    header_size, width, height = fields[0], fields[4], fields[5]
    bits, bytes_per_line, colours = fields[11], fields[12], fields[19]
    check(bits == 32, "a %d-bit screen" % bits)
    start = header_size + colours * 12
    return width, height, lambda x, y: data[start + y * bytes_per_line + x * 4:start + y * bytes_per_line + x * 4 + 3]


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
        return self.geometry(self.main)[3] - CLIENT_HEIGHT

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

    def save_through_dialog(self, path):
        self.click_button(3)
        self.type_in_dialog(path)
        self.key("Return")
        self.expect_only_main("Enter in the save dialog")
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
        s.click_button(4)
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


def test_small_screen(program, cli):
    """On a 1024 x 600 screen the title bar and the menus are inside the screen."""
    with Session(program, 1024, 600) as s:
        s.start_app()
        x, y, width, height = s.geometry(s.main)
        left, right, top, bottom = s.frame_extents(s.main)
        ax, ay, aw, ah = s.work_area()
        check(y - top >= ay and x - left >= ax, "frame at %d, %d, work area at %d, %d" % (x - left, y - top, ax, ay))
        check(y - top == ay, "a window taller than the screen stands at the top, frame at y=%d" % (y - top))
        # It is narrower than the screen: centred across.
        frame_width = width + left + right
        check(abs((x - left) - (ax + (aw - frame_width) // 2)) <= 1, "not centred across: x=%d" % (x - left))
        check((width, height - s.menu_bar_height()) == (880, CLIENT_HEIGHT), "client %dx%d" % (width, height))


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
        s.click_button(4)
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
    ("image", "1枚目の画像"), ("image", "2枚目の画像"), ("image", "合成の結果"),
]


def accessible_tree(application):
    found = []

    def walk(node, depth):
        if node is None or depth > 30:
            return
        try:
            found.append((node.getRoleName(), node.name, node.description))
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
        unnamed = [role for role, name, _ in tree
                   if not name and role in ("push button", "text", "image", "progress bar", "scroll pane")]
        check(not unnamed, "controls without a name: %s" % unnamed)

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
        s.click_button(2)
        dialog_names.append(dialog_name())
        s.key("Escape")
        s.expect_only_main("Escape")
        check(dialog_names[0] != dialog_names[1], "the open dialogs share the name %s" % dialog_names[0])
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
