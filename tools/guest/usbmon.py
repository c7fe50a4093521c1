"""The host's side of the pendant's transfers, from usbmon's text capture of bus 1.

tools/guest/run-in-guest copies /sys/kernel/debug/usb/usbmon/1u to a file for the whole
boot; this reads the interrupt transfers of endpoint 1. Each line is one URB event in
the kernel's own order: S a submit, C a completion (status 0, or -2 for a URB that was
cancelled, -71/-108 for one that ended with the device), with the data an input brought.
usbmon stamps events with CLOCK_MONOTONIC in microseconds, seconds modulo 4096, which
reads as ``time.monotonic()`` in a guest up for less than an hour.
"""

import os
import time

from gadget import end_of_last_line


class Urb:
    __slots__ = ("time", "event", "direction", "device", "status", "data")

    def __repr__(self):
        return "%.6f %s %s dev %d status %s %s" % (
            self.time, self.event, self.direction, self.device, self.status,
            self.data.hex() if self.data else "")


def parse(line):
    words = line.split()
    if len(words) < 5 or words[3][:2] not in ("Ii", "Io"):
        return None
    kind, bus, device, endpoint = words[3].split(":")
    if endpoint != "1":
        return None
    urb = Urb()
    urb.time = int(words[1]) / 1e6
    urb.event = words[2]
    urb.direction = "in" if kind == "Ii" else "out"
    urb.device = int(device)
    urb.status = int(words[4].split(":")[0])
    urb.data = b""
    if urb.event == "C" and urb.direction == "in" and "=" in words:
        urb.data = bytes.fromhex("".join(words[words.index("=") + 1:]))
    return urb


class Usbmon:
    def __init__(self, path=None):
        self.path = path or os.environ["LUMTRA_USBMON"]

    def mark(self):
        """The capture's end, up to its last whole line: pass it to ``urbs``."""
        return end_of_last_line(self.path)

    def urbs(self, since=0):
        """The endpoint-1 interrupt URB events from byte offset ``since`` on."""
        with open(self.path, errors="replace") as f:
            f.seek(since)
            lines = f.read().split("\n")[:-1]
        return [u for u in map(parse, lines) if u is not None]


    def wait(self, since, predicate, timeout=3.0):
        """The URB events from ``since`` on, once ``predicate`` holds for them (or the
        timeout has passed). The capture is copied by a reader of its own, a little
        behind the kernel: this waits for it."""
        deadline = time.monotonic() + timeout
        while True:
            urbs = self.urbs(since)
            if predicate(urbs) or time.monotonic() >= deadline:
                return urbs
            time.sleep(0.01)

    def released(self, since, data, timeout=3.0):
        """The first input report ``data`` that reached the host after ``since``, or None."""
        found = [u for u in inputs(self.wait(
            since, lambda urbs: any(u.data == data for u in inputs(urbs)), timeout))
            if u.data == data]
        return found[0] if found else None


def inputs(urbs):
    """Input reports that reached the host: completed IN URBs with a whole report."""
    return [u for u in urbs if u.event == "C" and u.direction == "in" and u.status == 0
            and len(u.data) == 8]


def sequence(urbs):
    """The URB events as letters: i/I an IN submitted/completed, o/O the same for OUT,
    x a cancelled OUT's completion."""
    letters = []
    for u in urbs:
        if u.event == "S":
            letters.append("i" if u.direction == "in" else "o")
        elif u.direction == "in":
            letters.append("I")
        else:
            letters.append("x" if u.status == -2 else "O")
    return "".join(letters)
