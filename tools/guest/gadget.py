"""The test's side of the pendant gadget (tools/guest/pendant_gadget.cc) in the guest.

``Gadget`` sends the gadget's commands over its control socket and reads its event
log: every input report the host took and every output report it sent, each with the
CLOCK_MONOTONIC time it happened (``time.monotonic()`` in this guest reads the same
clock). ``mark()`` notes where the log is now, so that a test counts only what
followed.
"""

import grp
import os
import socket
import stat
import time

from processes import wait_until  # tools/pendant, on the path of every user of this module

DEVICE = "/sys/bus/usb/devices/1-1"
INTERFACE = DEVICE + ":1.0"


class Event:
    __slots__ = ("time", "kind", "data")

    def __init__(self, line):
        stamp, rest = line.split(" ", 1)
        self.time = float(stamp)
        self.kind, _, text = rest.partition(" ")
        self.data = bytes.fromhex(text) if self.kind in ("in", "out") else text

    def __repr__(self):
        return "%.6f %s %s" % (self.time, self.kind,
                               self.data.hex() if isinstance(self.data, bytes) else self.data)


class Gadget:
    def __init__(self, control=None, log=None):
        self.control_path = control or os.environ["LUMTRA_GADGET_SOCKET"]
        self.log_path = log or os.environ["LUMTRA_GADGET_LOG"]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(self.control_path)
        self.sock.settimeout(20)
        self.replies = self.sock.makefile("r")

    def command(self, text):
        self.sock.sendall((text + "\n").encode())
        reply = self.replies.readline().strip()
        assert reply.startswith("ok"), "gadget %r: %r" % (text, reply)
        return reply

    def plug(self):
        self.command("plug")

    def unplug(self):
        self.command("unplug")

    def report(self, data):
        """From now on every IN poll gets ``data`` (8 bytes)."""
        self.command("report " + bytes(data).hex())

    def silent(self, on=True):
        self.command("silent" if on else "talk")

    def refuse(self, on=True):
        """Stops (or resumes) taking output reports: the host's OUT transfers get NAKs."""
        self.command("refuse" if on else "take")

    def period(self, ms):
        self.command("period %d" % ms)

    def status(self):
        words = self.command("status").split()[1:]
        return {k: int(v) for k, v in (w.split("=") for w in words)}

    def events(self, since=0):
        """The events logged from byte offset ``since`` on."""
        with open(self.log_path, errors="replace") as f:
            f.seek(since)
            text = f.read()
        lines = text.split("\n")[:-1]       # the last one may be half written
        # The endpoint threads log in the order they get the gadget's lock; each event
        # carries the time its transfer ended.
        return sorted((Event(line) for line in lines if line[:1].isdigit()),
                      key=lambda e: e.time)

    def mark(self):
        """The log's end, up to its last whole line: pass it to ``events``."""
        return end_of_last_line(self.log_path)

    def wait_event(self, predicate, since=0, timeout=10.0):
        """The first event from ``since`` on for which ``predicate`` holds, or None."""
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events(since):
                if predicate(event):
                    return event
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.02)

    def close(self):
        self.replies.close()
        self.sock.close()


def end_of_last_line(path):
    """The offset just past the last newline of ``path``: the logs grow by megabytes, so
    only their tail is read."""
    with open(path, "rb") as f:
        size = f.seek(0, os.SEEK_END)
        start = max(0, size - 65536)
        f.seek(start)
        return start + f.read().rfind(b"\n") + 1


def interface_driver():
    """The kernel driver bound to the pendant's interface 0, or None."""
    try:
        return os.path.basename(os.readlink(INTERFACE + "/driver"))
    except OSError:
        return None


def device_node():
    """The pendant's usbfs node, /dev/bus/usb/BBB/DDD, or None while it is unplugged."""
    try:
        with open(DEVICE + "/busnum") as bus, open(DEVICE + "/devnum") as dev:
            return "/dev/bus/usb/%03d/%03d" % (int(bus.read()), int(dev.read()))
    except OSError:
        return None


def node_for_plugdev():
    """True once udevd has applied the project's rule to the pendant's node."""
    try:
        node = os.stat(device_node() or "")
    except OSError:
        return False
    return stat.S_IMODE(node.st_mode) == 0o660 and grp.getgrgid(node.st_gid).gr_name == "plugdev"


def udev_rule(word, wait=True):
    """"hide" takes the project's udev rule away, "apply" puts it back and has udevd
    replay the pendant's events; returns once run-in-guest's root loop has done it, or
    at once with ``wait`` False, with a call that waits for that."""
    control = os.environ["LUMTRA_RULE_CONTROL"]
    done = control + ".done"

    def count():
        with open(done) as f:
            return f.read().split().count(word)

    before = count()
    with open(control, "w") as f:
        f.write(word + "\n")

    def done_it():
        assert wait_until(lambda: count() > before, 30), "the rule's loop did not %s it" % word

    if not wait:
        return done_it
    done_it()


def pin_time(hal, pin, expected, timeout=5.0):
    """The time (``time.monotonic()``) at which ``pin`` first reads ``expected``, or None.

    It reads the HAL's shared memory every half millisecond, so the time is the pin's
    (late by a poll at most, never early), not that of a halcmd started to look at it.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = hal.get(pin)
        now = time.monotonic()
        if value == expected:
            return now
        if now >= deadline:
            return None
        time.sleep(0.0005)
