#!/usr/bin/python3
"""End-to-end check of the window program as a user meets it, on a simulated programmer
(scripts/window-check.sh runs it; scripts/test.sh runs that after the unit tests).

    window_check.py PROGRAM [NAME...]     run every check, or only the named ones

Each check starts the program afresh with its own settings folder and prints one line; the first
failure of a check ends that check with what was expected and what the window showed instead, and
the run ends with status 1 if any check failed (2: the driver could not start).
"""
import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kqwin  # noqa: E402

# How long one window step may keep the window's thread from answering.
RESPONSIVE_MS = 250

FLASH = "SPI FLASH|Winbond|W25Q64JV"
EEPROM = "24 EEPROM|Atmel|AT24C256"

# The EEPROM's contents in the simulated socket: three GNU among other text, for the editor checks.
EEPROM_TEXT = b"KQ3857V window check: GNU tools, GNU text, GNU end.\0\1\2\3"


class Check:
    def __init__(self, desktop, program, work):
        self.desktop, self.program, self.work = desktop, program, work
        self.log = None

    def start(self, name, recent, *extra):
        config = os.path.join(self.work, name)
        os.makedirs(config)
        # The remembered chip is the one the user picked last time: the window starts with it.
        with open(os.path.join(config, "Setting.ini"), "w", encoding="utf-8") as f:
            f.write(f"[Setting]\nRecent={recent}\nSound=0\n")
        self.log = open(os.path.join(self.work, name + ".log"), "w", encoding="utf-8")
        w = self.desktop.start([self.program, "--simulate", "--sim-speed", "0", "--config", config,
                                *extra], log=self.log)
        # The simulated programmer connects a moment after the window shows; a button pressed before
        # that is told "Device is not connected!", as a user would be.
        w.find("label:Device is connected!*")
        return w


def check_write(c):
    """Toolbar Write on the flash: the success text, Read enabled again, and the window answering
    the whole time the operation runs."""
    w = c.start("write", FLASH)
    w.responsive("push button:Write", RESPONSIVE_MS)
    w.find("label:Write successful!*")
    w.find("push button:Read", enabled=True)


def check_chinese(c):
    """Language > 简体中文 turns the toolbar and the menus Chinese at once."""
    w = c.start("chinese", FLASH)
    w.do("menu item:简体中文")
    w.find("push button:编程")
    w.find("menu item:文件(F)")


def check_checksums(c):
    """Edit > Checksums... over the 8 MiB buffer: worked out off the window's thread, shown in the
    dialog."""
    w = c.start("checksums", FLASH)
    w.responsive("menu item:Checksums...", RESPONSIVE_MS)
    w.find("dialog:Checksums")
    w.find("text:CRC-32:")
    w.find("push button:Copy")


def checksum(w):
    return w.name("label:Checksum: *")


def check_editor(c):
    """The editor's Edit menu on a read EEPROM: Find, Replace All, Undo and Redo (seen in the
    buffer's checksum in the status bar), Select Range with a range outside the buffer refused and
    a good one selecting."""
    image = os.path.join(c.work, "eeprom.bin")
    with open(image, "wb") as f:
        f.write(EEPROM_TEXT.ljust(32 * 1024, b"\xff"))
    w = c.start("editor", EEPROM, "--sim-image", image)
    w.do("push button:Read")
    w.find("label:Read successful!*")
    w.find("menu item:Copy(C)", enabled=False)  # nothing selected yet
    read = checksum(w)

    w.do("menu item:Find(D)...")
    w.find("dialog:Find")
    w.do("radio button:Text")
    w.set_text("text:Find what:", "GNU")
    w.do("push button:Find Next")
    w.find("menu item:Copy(C)", enabled=True)  # the match is selected
    w.set_text("text:Find what:", "gnu?")
    w.do("push button:Find Next")
    w.find("label:Not found.")
    w.do("push button:Close")
    w.absent("dialog:Find")

    w.do("menu item:Replace(H)...")
    w.find("dialog:Replace")
    w.do("radio button:Text")
    w.do("radio button:Whole buffer")
    w.set_text("text:Find what:", "GNU")
    w.set_text("text:Replace with:", "gnu")
    w.do("push button:Replace All")
    w.find("label:Replaced 3 occurrences.")
    w.do("push button:Close")
    w.absent("dialog:Replace")
    replaced = w.wait_name_change("label:Checksum: *", read)

    w.do("menu item:Undo(U)")
    if w.wait_name_change("label:Checksum: *", replaced) != read:
        raise kqwin.DriverError(f"Undo: the checksum is {checksum(w)}, not the read {read}")
    w.do("menu item:Redo(R)")
    if w.wait_name_change("label:Checksum: *", read) != replaced:
        raise kqwin.DriverError(f"Redo: the checksum is {checksum(w)}, not the replaced {replaced}")

    w.do("menu item:Select Range(E)...")
    w.find("dialog:Select Range")
    w.set_text("text:Start address (HEX)", "8000")  # one past the 32 KiB EEPROM's last byte
    w.set_text("text:Length (HEX)", "10")
    w.do("push button:OK")
    # The refusal is shown in the dialog's message line (its accessible name is the caption).
    w.find("dialog:Select Range > label:Select Range", showing=True)
    w.find("dialog:Select Range")  # still open for a correction
    w.set_text("text:Start address (HEX)", "10")
    w.do("push button:OK")
    w.absent("dialog:Select Range")
    w.find("menu item:Copy(C)", enabled=True)


CHECKS = {
    "write": check_write,
    "chinese": check_chinese,
    "checksums": check_checksums,
    "editor": check_editor,
}


def main(argv):
    if not argv or not os.access(argv[0], os.X_OK):
        print("usage: window_check.py PROGRAM [CHECK...] (checks: " + " ".join(CHECKS) + ")",
              file=sys.stderr)
        return 2
    program, names = os.path.abspath(argv[0]), argv[1:] or list(CHECKS)
    unknown = [n for n in names if n not in CHECKS]
    if unknown:
        print(f"window-check: no check named {' '.join(unknown)} (checks: {' '.join(CHECKS)})",
              file=sys.stderr)
        return 2
    kqwin.run_on_private_bus([os.path.abspath(__file__)] + argv)
    failed = []
    with tempfile.TemporaryDirectory(prefix="kq-window-check.") as work:
        try:
            # One display and accessibility bus for the run (the bus client of this process stays
            # bound to the first bus); each check starts the program afresh and closes it.
            with kqwin.Desktop() as desktop:
                for name in names:
                    started = time.monotonic()
                    c = Check(desktop, program, work)
                    try:
                        CHECKS[name](c)
                    except kqwin.DriverError as e:
                        failed.append(name)
                        print(f"window-check: {name} FAILED: {e}", file=sys.stderr)
                        if c.log is not None:
                            c.log.flush()
                            with open(c.log.name, encoding="utf-8", errors="replace") as f:
                                sys.stderr.write(f.read())
                        continue
                    finally:
                        desktop.close_all()
                    print(f"window-check: {name} passed ({time.monotonic() - started:.1f} s)")
        except kqwin.SetupError as e:
            print(f"window-check: {e}; the window check did not run", file=sys.stderr)
            return 2
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
