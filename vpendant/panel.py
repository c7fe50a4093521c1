"""The virtual pendant's controls, and the input report they make.

``Panel`` holds what a hand has set on the pendant: the wheel counter, the two
selectors, the buttons and flags, and the 16-bit velocity value. ``report()``
packs them into the 8-byte input report, with the half-second clock bit taken
from a clock that runs like the pendant's own: it flips every 0.5 s, whatever the
report rate. Keys change the controls through ``press_key`` (key names as curses
gives them, without KEY_); ``HELP`` lists them for the screen.

Input report: byte 0 wheel counter, 1 press flag, 2 ASW (bits 0-3) | OL 0x10 |
ES 0x20 | EN 0x40 | dclickEN 0x80, 3 MSW (bits 0-3) | halfSec 0x10, 4-5 the
velocity value, big-endian, 6-7 zero.
"""

import threading
import time

OL, ES, EN, DCLICK = 0x10, 0x20, 0x40, 0x80
HALF_SEC = 0x10
HALF_PERIOD_S = 0.5
# A real double click holds dclickEN for a few reports; 0.2 s is ten at 50/s.
DCLICK_S = 0.2
VELOCITY_STEP = 500     # lumtra multiplies the axis velocity by value / 500
VELOCITY_MAX = 0xFFFF

AXIS_POSITIONS = {1: "X", 2: "Y", 3: "Z", 7: "A"}
PAGE_POSITIONS = {4: "program", 5: "program stop", 6: "spindle"}


def axis_label(asw):
    return AXIS_POSITIONS.get(asw) or PAGE_POSITIONS.get(asw) or "-"


def pack(wheel=0, press=False, asw=0, msw=0, ol=False, es=False, en=False, dclick=False,
         half=False, velocity=0):
    """One 8-byte input report from the controls' values."""
    flags = (OL if ol else 0) | (ES if es else 0) | (EN if en else 0) | (DCLICK if dclick else 0)
    return bytes([wheel & 0xFF, 1 if press else 0, (asw & 0x0F) | flags,
                  (msw & 0x0F) | (HALF_SEC if half else 0),
                  (velocity >> 8) & 0xFF, velocity & 0xFF, 0, 0])


class HalfSecondClock:
    """The pendant's blink clock: a bit that flips every half second."""

    def __init__(self, now=time.monotonic):
        self.now = now
        self.start = now()

    def __call__(self):
        return int((self.now() - self.start) / HALF_PERIOD_S) % 2 == 1


class Panel:
    """The state of every control; safe to change while another thread reports."""

    def __init__(self, clock=None, now=time.monotonic):
        self.lock = threading.Lock()
        self.clock = clock or HalfSecondClock(now)
        self.now = now
        self.wheel = 0          # detents turned so far; the report carries the low byte
        self.asw = 1            # axis selector, 0-15: X in hand
        self.msw = 1            # mode selector, 0-15: hand-wheel jogging
        self.en = False
        self.dclick_held = False
        self.dclick_until = 0.0  # end of a momentary double click
        self.press = False
        self.velocity = 2 * VELOCITY_STEP
        self.estop = False
        self.offline = False

    # --- what the pendant sends ---------------------------------------------

    @property
    def dclick(self):
        return self.dclick_held or self.now() < self.dclick_until

    @property
    def half(self):
        return self.clock()

    def report(self):
        with self.lock:
            return pack(wheel=self.wheel, press=self.press, asw=self.asw, msw=self.msw,
                        ol=self.offline, es=self.estop, en=self.en, dclick=self.dclick,
                        half=self.half, velocity=self.velocity)

    # --- what a hand does ---------------------------------------------------

    def turn(self, detents):
        with self.lock:
            self.wheel += detents

    def set(self, **controls):
        with self.lock:
            for name, value in controls.items():
                if not hasattr(self, name):
                    raise AttributeError(name)
                setattr(self, name, value)

    def double_click(self):
        with self.lock:
            self.dclick_until = self.now() + DCLICK_S

    def step_velocity(self, steps):
        with self.lock:
            self.velocity = max(0, min(VELOCITY_MAX, self.velocity + steps * VELOCITY_STEP))

    def toggle(self, name):
        with self.lock:
            setattr(self, name, not getattr(self, name))

    def press_key(self, key):
        """Acts on one key (a name from KEYS); False if the key is not the panel's."""
        action = _ACTIONS.get(key)
        if action is None:
            return False
        action(self)
        return True


def _selector(name, value):
    return lambda p: p.set(**{name: value})


def _step_selector(name, step):
    return lambda p: p.set(**{name: (getattr(p, name) + step) % 16})


# Key name (a character, or a curses key name without KEY_) -> action.
_ACTIONS = {
    "RIGHT": lambda p: p.turn(1), "LEFT": lambda p: p.turn(-1),
    "UP": lambda p: p.turn(10), "DOWN": lambda p: p.turn(-10),
    "]": lambda p: p.turn(1), "[": lambda p: p.turn(-1),
    "}": lambda p: p.turn(10), "{": lambda p: p.turn(-10),
    "x": _selector("asw", 1), "y": _selector("asw", 2), "z": _selector("asw", 3),
    "a": _selector("asw", 7), "p": _selector("asw", 4), "h": _selector("asw", 5),
    "s": _selector("asw", 6), "0": _selector("asw", 0),
    "(": _step_selector("asw", -1), ")": _step_selector("asw", 1),
    "<": _step_selector("msw", -1), ">": _step_selector("msw", 1),
    "e": lambda p: p.toggle("en"),
    "d": lambda p: p.double_click(), "D": lambda p: p.toggle("dclick_held"),
    " ": lambda p: p.toggle("press"),
    "+": lambda p: p.step_velocity(1), "-": lambda p: p.step_velocity(-1),
    "!": lambda p: p.toggle("estop"),
    "o": lambda p: p.toggle("offline"),
}
for _n in range(1, 7):
    _ACTIONS[str(_n)] = _selector("msw", _n)

HELP = [
    "wheel: <- -> one detent, up/down ten ([ ] { } too)   mode selector: 1-6, < >",
    "axis selector: x y z a, p h s program/stop/spindle pages, 0 none, ( ) step",
    "e EN  d double click, D hold it  space press  - + velocity  ! e-stop  o offline",
]
