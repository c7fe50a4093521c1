"""The pendant's controls as a hand holds them, and what its output reports carry.

``Pad`` keeps the state of every control (wheel counter, press flag, selectors,
buttons, blink clock, velocity value) and sends one input report per call, so a
test reads like someone using the pendant: ``pad.set(msw=1, asw=1)``,
``pad.turn(3)``, ``pad.send(dclick=True)``.

Input report: byte 0 wheel counter, 1 press flag, 2 ASW (bits 0-3) | OL 0x10 |
ES 0x20 | EN 0x40 | dclickEN 0x80, 3 MSW (bits 0-3) | halfSec 0x10, 4-5 the
velocity value, big-endian. Output report: bytes 0-15 the display line, 17 the
rolling counter, 16, 18 and 19 zero.
"""

import struct

OL, ES, EN, DCLICK = 0x10, 0x20, 0x40, 0x80
HALF_SEC = 0x10
OUT_SIZE = 20

IDLE = dict(wheel=0, press=0, asw=0, msw=0, ol=False, es=False, en=False, dclick=False,
            half=False, velocity=0)


def report(wheel=0, press=0, asw=0, msw=0, ol=False, es=False, en=False, dclick=False,
           half=False, velocity=0):
    """One 8-byte input report."""
    flags = (OL if ol else 0) | (ES if es else 0) | (EN if en else 0) | (DCLICK if dclick else 0)
    return bytes([wheel & 0xFF, press & 0xFF, (asw & 0x0F) | flags,
                  (msw & 0x0F) | (HALF_SEC if half else 0),
                  (velocity >> 8) & 0xFF, velocity & 0xFF, 0, 0])


def line(out):
    """The display line of an output report, one character per byte."""
    return out[:16].decode("latin-1")


def f32(value):
    """``value`` as the nearest single-precision float, widened back."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def release(hal, component):
    """Lets go of a component that ``hal.occupy`` holds, before the test ends."""
    component.exit()
    hal._held.remove(component)


class Pad:
    """The controls of the emulated pendant; every send is one input report."""

    def __init__(self, pendant, **state):
        self.pendant = pendant
        self.state = dict(IDLE)
        self.set(**state)

    def set(self, **changes):
        unknown = set(changes) - set(IDLE)
        assert not unknown, "no such control: %s" % ", ".join(sorted(unknown))
        self.state.update(changes)
        return self

    def report(self):
        return report(**self.state)

    def send(self, **changes):
        """Sends the controls as they are (after ``changes``); the output report."""
        self.set(**changes)
        out = self.pendant.send(self.report(), timeout=5.0)
        assert out is not None, "no output report for %r" % (self.state,)
        assert len(out) == OUT_SIZE, out.hex()
        return out

    def turn(self, detents, **changes):
        """Turns the wheel by ``detents`` (down if negative) and sends."""
        self.state["wheel"] = (self.state["wheel"] + detents) & 0xFF
        return self.send(**changes)

    def hold(self, count, timeout=60.0, **changes):
        """Sends the same report ``count`` times without waiting for each answer.

        Returns the ``count`` output reports. Pins can only be read after the last one.
        """
        self.set(**changes)
        first = len(self.pendant.outputs)
        data = self.report()
        for _ in range(count):
            self.pendant.put_input(data)
        answered = self.pendant.wait_for(
            lambda: len(self.pendant.outputs) - first >= count, timeout)
        assert answered, "only %d of %d reports answered" % (
            len(self.pendant.outputs) - first, count)
        outputs = self.pendant.outputs[first:first + count]
        with self.pendant.cond:
            self.pendant.unread.clear()
        return outputs
