"""Input reports for the link tests, and small helpers over the pendant's traffic.

Input report layout: byte 0 wheel counter, 1 press flag, 2 axis selector (bits 0-3)
with OL 0x10, ES 0x20, EN 0x40, double click 0x80, 3 mode selector (bits 0-3) with
the half-second clock 0x10, 4-5 a big-endian 16-bit velocity value, 6-7 unused.
"""

import errno

DCLICK = 0x80
HALF_SEC = 0x10
OUT_SIZE = 20
COUNTER_BYTE = 17

DIRECTION_PINS = ["lumtra.jog.%d.%s" % (axis, way)
                  for axis in range(4) for way in ("plus", "minus")]


def report(wheel=0, press=0, asw=0, msw=0, flags=0, half_sec=False, velocity=0):
    return bytes([wheel & 0xFF, press, (asw & 0x0F) | flags,
                  (msw & 0x0F) | (HALF_SEC if half_sec else 0),
                  (velocity >> 8) & 0xFF, velocity & 0xFF, 0, 0])


def mpg_jog(wheel, asw=1):
    """Hand-wheel jogging of axis ``asw`` (1 = X) with the wheel at ``wheel``."""
    return report(wheel=wheel, asw=asw, msw=1)


def cont_jog(wheel, press=1, asw=1, velocity=1234):
    """Continuous jogging: press flag, axis, and the pendant's velocity value."""
    return report(wheel=wheel, press=press, asw=asw, msw=2, velocity=velocity)


def machine_power(wheel, dclick):
    """The machine-power page, with the double click held or not."""
    return report(wheel=wheel, asw=1, msw=6, flags=DCLICK if dclick else 0)


def exchange(pendant, data, timeout=3.0):
    """One round trip that must succeed; returns the 20-byte output report."""
    out = pendant.send(data, timeout=timeout)
    assert out is not None, "no output report for input %s" % data.hex()
    assert len(out) == OUT_SIZE, out.hex()
    return out


def counter(out):
    return out[COUNTER_BYTE]


def next_counter(value, steps=1):
    return (value + steps) & 0xFF


class FailingInput:
    """Spoils every IN URB the client submits until ``stop()``: a pendant that is there
    but never delivers a whole report. Each URB fails (EPROTO), or with ``short`` set,
    brings only the first three bytes of that report. The emulator answers each at
    once, so the failures come at the client's pace however busy the test's threads
    are; ``failed`` is how many URBs were spoiled, once stopped."""

    def __init__(self, pendant, short=None):
        self.pendant = pendant
        self.failed = 0
        self._submitted = pendant.in_submitted
        pendant.spoil_inputs(err=None if short is not None else errno.EPROTO, short=short)

    def stop(self):
        self.pendant.spoil_inputs()
        self.failed = self.pendant.in_submitted - self._submitted
