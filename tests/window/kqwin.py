#!/usr/bin/python3
"""kqwin: drives the window program the way a user and a screen reader meet it.

It starts a private virtual display (Xvfb), a private D-Bus session with the desktop accessibility
bus (at-spi2-core), and the program on them; then finds the window's objects by role and name on
the accessibility bus (pyatspi), triggers them, types into them and reads them back.

Used two ways:
  * as a library by tests/window/window_check.py (scripts/window-check.sh): `with Desktop() as d:`
    then `w = d.start(program, args...)` and the Window methods below;
  * from the command line by scripts/screenshots.sh:

    kqwin.py [--wait S] [--screen WxH] [--tree] [--shot OUT.png]
             [--do STEP]... [--expect ROLE:NAME]... -- PROGRAM [ARGS...]

    STEP is ROLE:NAME (trigger that object), key:KEYS (xdotool key names, 'ctrl+z Tab') or
    type:TEXT (typed into the focused widget). --expect waits until such an object exists.

Object names: 'push button:Write' is exact, 'label:Read successful!*' a prefix, 'text:*CRC*' a
name holding CRC; the role '*' matches any role; 'dialog:Find > push button:Close' is the second
inside the first.

Needs (Debian 12, installed by scripts/test.sh): python3-pyatspi, at-spi2-core, dbus, xvfb,
xdotool (keys), imagemagick (--shot). Runs with the system's /usr/bin/python3, where Debian puts
pyatspi. Exit status of the command line: 0 done, 1 a step or expectation failed, 2 set-up problem.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

# The time a window object gets to appear or change before a step or expectation fails, and the
# time one call on the bus may take. Generous: the check also runs on loaded machines, where one
# walk through the window's objects can take seconds; a passing step never waits that long.
DEFAULT_TIMEOUT = float(os.environ.get("KQWIN_TIMEOUT", "60"))
CALL_TIMEOUT_MS = 30000
ENV_INSIDE = "KQWIN_PRIVATE_BUS"
# KQWIN_TRACE=1 prints each step and how long it took (to find where a slow run waits).
TRACE = os.environ.get("KQWIN_TRACE") == "1"


def _trace(what, started):
    if TRACE:
        print(f"kqwin: {time.monotonic() - started:6.2f} s  {what}", file=sys.stderr)


class DriverError(Exception):
    """A step or an expectation failed; the message says which and what was found instead."""


class SetupError(Exception):
    """The display, the bus or the program could not be started."""


def _launcher():
    for path in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"):
        if os.access(path, os.X_OK):
            return path
    return None


def missing_tools():
    """The Debian packages missing for driving the window (empty when all are there)."""
    missing = []
    if not shutil.which("Xvfb"):
        missing.append("xvfb")
    if not shutil.which("dbus-run-session"):
        missing.append("dbus")
    if not _launcher():
        missing.append("at-spi2-core")
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        missing.append("python3-pyatspi")
    return missing


def run_on_private_bus(argv):
    """Re-runs this process inside its own D-Bus session (once), so the accessibility bus and the
    program's session-bus traffic never reach the caller's desktop."""
    if os.environ.get(ENV_INSIDE) == "1":
        return
    env = dict(os.environ, **{ENV_INSIDE: "1"})
    # D-Bus warns about its file limit and runtime folder on a bare machine; neither matters here.
    proc = subprocess.Popen(["dbus-run-session", "--", sys.executable] + argv, env=env,
                            stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        if "Failed to set fd limit" not in line and "XDG_RUNTIME_DIR" not in line:
            sys.stderr.write(line)
    sys.exit(proc.wait())


def _matches(acc, pattern):
    role, _, name = pattern.partition(":")
    try:
        if role != "*" and acc.getRoleName() != role:
            return False
        got = acc.name or ""
    except Exception:  # the object went away while we looked at it
        return False
    if len(name) > 1 and name.startswith("*") and name.endswith("*"):
        return name[1:-1] in got
    if name.endswith("*"):
        return got.startswith(name[:-1])
    return got == name


def _walk(acc, depth=0):
    yield depth, acc
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from _walk(child, depth + 1)


class Window:
    """One running program on the Desktop, found on the accessibility bus by its process id."""

    def __init__(self, desktop, proc):
        self.desktop = desktop
        self.proc = proc
        self.app = None

    # --- finding ---------------------------------------------------------------------------------
    def _check_running(self, doing):
        if self.proc.poll() is not None:
            raise DriverError(f"{doing}: the program ended with status {self.proc.returncode}")

    def attach(self, timeout=DEFAULT_TIMEOUT):
        import pyatspi
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self._check_running("starting")
            desk = pyatspi.Registry.getDesktop(0)
            for i in range(desk.childCount):
                try:
                    a = desk.getChildAtIndex(i)
                    if a is not None and a.get_process_id() == self.proc.pid and a.childCount > 0:
                        self.app = a
                        return self
                except Exception:
                    continue
            time.sleep(0.2)
        raise DriverError("starting: no window of the program reached the accessibility bus")

    def all(self, pattern):
        """Every object matching pattern; 'dialog:Find > push button:Close' looks for the second
        inside the first."""
        found = [self.app]
        for piece in pattern.split(" > "):
            found = [acc for root in found for depth, acc in _walk(root)
                     if depth > 0 and _matches(acc, piece)]
        return found

    def find(self, pattern, timeout=DEFAULT_TIMEOUT, enabled=None, showing=None):
        """The first object matching pattern (and enabled/disabled, shown/hidden if asked), waiting
        up to timeout."""
        import pyatspi
        deadline = time.monotonic() + timeout
        while True:
            self._check_running(f"looking for {pattern}")
            for acc in self.all(pattern):
                try:
                    states = acc.getState()
                except Exception:
                    continue
                if enabled is not None and states.contains(pyatspi.STATE_SENSITIVE) != enabled:
                    continue
                if showing is not None and states.contains(pyatspi.STATE_SHOWING) != showing:
                    continue
                _trace(f"found {pattern}", deadline - timeout)
                return acc
            if time.monotonic() >= deadline:
                state = "" if enabled is None else (" enabled" if enabled else " disabled")
                state += "" if showing is None else (" shown" if showing else " hidden")
                raise DriverError(f"expected {pattern}{state}: not found within {timeout:.0f} s")
            time.sleep(0.2)

    def absent(self, pattern, timeout=DEFAULT_TIMEOUT):
        """Waits until no object matches pattern (a dialog closed)."""
        deadline = time.monotonic() + timeout
        while self.all(pattern):
            if time.monotonic() >= deadline:
                raise DriverError(f"expected {pattern} to go away: still there after {timeout:.0f} s")
            time.sleep(0.2)

    @staticmethod
    def is_enabled(acc):
        import pyatspi
        return acc.getState().contains(pyatspi.STATE_SENSITIVE)

    def name(self, pattern, timeout=DEFAULT_TIMEOUT):
        return self.find(pattern, timeout).name

    def text(self, pattern, timeout=DEFAULT_TIMEOUT):
        """The text of an edit box (or label) matching pattern."""
        t = self.find(pattern, timeout).queryText()
        return t.getText(0, t.characterCount)

    def wait_name_change(self, pattern, old, timeout=DEFAULT_TIMEOUT):
        """Waits until the first object matching pattern has a name other than old; returns it."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.find(pattern, max(0.0, deadline - time.monotonic())).name
            if got != old:
                return got
            if time.monotonic() >= deadline:
                raise DriverError(f"expected {pattern} to change from '{old}' within {timeout:.0f} s")
            time.sleep(0.2)

    # --- acting ----------------------------------------------------------------------------------
    def do(self, pattern, timeout=DEFAULT_TIMEOUT):
        """Triggers the first enabled object matching pattern (presses a button, picks a menu item).
        The call is sent without waiting for its answer: an action that opens a modal dialog is
        answered only when the dialog closes. What the action did is seen by the next find."""
        target = self.find(pattern, timeout, enabled=True)
        self.desktop.trigger(target)
        _trace(f"did {pattern}", time.monotonic())
        self._check_running(f"after {pattern}")

    def set_text(self, pattern, value, timeout=DEFAULT_TIMEOUT):
        """Replaces the text of the edit box matching pattern, as typing it would (focus, select all,
        type), so that the box's edit signals fire as they do for a user."""
        box = self.find(pattern, timeout, enabled=True)
        box.queryComponent().grabFocus()
        time.sleep(0.2)
        self.keys("ctrl+a BackSpace")
        if value:
            self.type(value)
        deadline = time.monotonic() + timeout
        while True:
            t = box.queryText()
            got = t.getText(0, t.characterCount)
            if got == value:
                return
            if time.monotonic() >= deadline:
                raise DriverError(f"typing into {pattern}: it holds '{got}', not '{value}'")
            time.sleep(0.2)

    def keys(self, keys):
        self.desktop.xdotool(["key", "--clearmodifiers", "--delay", "40"] + keys.split())

    def type(self, text):
        self.desktop.xdotool(["type", "--clearmodifiers", "--delay", "40", text])

    def _slowest_answer(self, frame, seconds):
        """The slowest of the window's answers to a geometry request every 50 ms for seconds."""
        import pyatspi
        worst = 0.0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            t = time.monotonic()
            try:  # the extents are never cached on this side: each call is a round trip
                frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            except Exception:
                pass
            worst = max(worst, (time.monotonic() - t) * 1000)
            time.sleep(0.05)
        return worst

    def responsive(self, pattern, limit_ms, seconds=3.0):
        """Triggers pattern and meanwhile asks the window for its geometry every 50 ms for `seconds`;
        raises if one answer took longer than limit_ms (the step blocked the window's thread).
        On a loaded machine even an idle window answers late: the limit grows by twice the
        slowest answer of the idle window, measured just before. Returns the slowest answer."""
        target = self.find(pattern, enabled=True)
        frame = self.app.getChildAtIndex(0)
        idle = self._slowest_answer(frame, 1.5)
        self.desktop.trigger(target)
        worst = self._slowest_answer(frame, seconds)
        limit = limit_ms + 2 * idle
        _trace(f"slowest answer after {pattern}: {worst:.0f} ms (idle {idle:.0f} ms)", time.monotonic())
        if worst > limit:
            raise DriverError(f"after {pattern} the window took {worst:.0f} ms to answer (limit "
                              f"{limit_ms} ms + twice the idle window's {idle:.0f} ms)")
        return worst

    def tree(self, out=sys.stdout):
        for depth, acc in _walk(self.app):
            off = "" if self.is_enabled(acc) else "  (disabled)"
            print(f"{'  ' * depth}{acc.getRoleName()}: {acc.name!r}{off}", file=out)

    def shot(self, path):
        self.desktop.shot(path)

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Desktop:
    """A virtual display with the accessibility bus, inside this process's private D-Bus session
    (call run_on_private_bus first). Programs started on it are closed when the block ends."""

    def __init__(self, screen="1280x800"):
        self.screen = screen
        self.xvfb = None
        self.bus = None
        self.display = None
        self.windows = []

    def __enter__(self):
        missing = missing_tools()
        if missing:
            raise SetupError("missing Debian packages: " + " ".join(missing) +
                             " (scripts/test.sh installs them)")
        if os.environ.get(ENV_INSIDE) != "1":
            raise SetupError("Desktop needs a private D-Bus session: call run_on_private_bus first")
        self._start_display()
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                        QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        os.environ["DISPLAY"] = self.display
        self.bus = subprocess.Popen([_launcher(), "--launch-immediately"], env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        from gi.repository import Atspi, Gio
        Atspi.set_timeout(CALL_TIMEOUT_MS, -1)
        # A connection of our own to the accessibility bus, for calls sent without waiting.
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                    None, None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)[0]
        self.a11y = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        return self

    def trigger(self, acc):
        """Sends acc's first action (press, pick) without waiting for the answer."""
        from gi.repository import GLib, Gio
        self.a11y.call(acc.app.bus_name, acc.path, "org.a11y.atspi.Action", "DoAction",
                       GLib.Variant("(i)", (0,)), None, Gio.DBusCallFlags.NONE, -1, None, None)
        self.a11y.flush_sync(None)

    def close_all(self):
        """Closes every program started on the display."""
        for w in self.windows:
            w.close()
        self.windows = []

    def __exit__(self, *exc):
        self.close_all()
        for p in (self.bus, self.xvfb):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        return False

    def _start_display(self):
        # Xvfb picks a free display number itself and writes it to the pipe once it accepts
        # clients: no guessed numbers racing other displays, no start-up sleep.
        ready_r, ready_w = os.pipe()
        try:
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(ready_w), "-screen", "0",
                                          f"{self.screen}x24", "-nolisten", "tcp"],
                                         pass_fds=(ready_w,), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        finally:
            os.close(ready_w)
        with os.fdopen(ready_r) as ready:
            number = ready.readline().strip()  # empty when Xvfb ended without a display
        if not number.isdigit():
            raise SetupError("could not start Xvfb")
        self.display = f":{number}"

    def start(self, argv, log=None, timeout=2 * DEFAULT_TIMEOUT):
        """Starts argv on the display and waits until its window is on the accessibility bus."""
        proc = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT if log else None)
        w = Window(self, proc)
        self.windows.append(w)
        return w.attach(timeout)

    def xdotool(self, args):
        if not shutil.which("xdotool"):
            raise SetupError("keys need xdotool (scripts/test.sh installs it)")
        if subprocess.run(["xdotool"] + args, env=self.env).returncode != 0:
            raise DriverError(f"xdotool {' '.join(args)} failed")

    def shot(self, path):
        if not shutil.which("import"):
            raise SetupError("screenshots need imagemagick")
        if subprocess.run(["import", "-window", "root", path], env=self.env).returncode != 0:
            raise DriverError(f"the screenshot {path} could not be taken")


def main(argv):
    parser = argparse.ArgumentParser(prog="kqwin.py", description="Drive a window program on a "
                                     "private virtual display through the accessibility bus.")
    parser.add_argument("--wait", type=float, default=1.0, help="settle time after each step (s)")
    parser.add_argument("--screen", default="1280x800", help="virtual screen size, WxH")
    parser.add_argument("--tree", action="store_true", help="print the accessibility tree at the end")
    parser.add_argument("--shot", help="screenshot of the whole screen at the end (PNG)")
    parser.add_argument("--do", action="append", default=[], metavar="STEP")
    parser.add_argument("--expect", action="append", default=[], metavar="ROLE:NAME")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    if not program:
        parser.error("no program to start (put it after --)")
    run_on_private_bus([os.path.abspath(__file__)] + argv)
    try:
        with Desktop(args.screen) as desktop:
            w = desktop.start(program)
            time.sleep(args.wait)
            for step in args.do:
                kind, _, what = step.partition(":")
                if kind == "key":
                    w.keys(what)
                elif kind == "type":
                    w.type(what)
                else:
                    w.do(step)
                time.sleep(args.wait)
            for pattern in args.expect:
                w.find(pattern)
            if args.tree:
                w.tree()
            if args.shot:
                w.shot(args.shot)
    except SetupError as e:
        print(f"kqwin: {e}", file=sys.stderr)
        return 2
    except DriverError as e:
        print(f"kqwin: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
