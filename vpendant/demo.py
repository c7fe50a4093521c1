"""A short scripted use of the pendant, for a terminal-less run (CI, a pipe).

It plays a few dozen reports through the emulated pendant at the pendant's own
rate: hand-wheel jogging of X (the typical event: three detents up), ten more,
one back, Y, the feed-override page, the program page, offline. For each report
it prints the display line and the main pins, so the output shows what a
person at the pendant would see. The half-second clock runs by report count
here (25 reports a phase), which keeps the printed lines the same from run to
run.
"""

import time

import view
from reporter import RATE

P = "lumtra."
PHASE_REPORTS = 25

# (what the hand does, the panel change, then how many reports to send)
SCRIPT = [
    ("X in hand, hand-wheel jogging (mode 1)", {}, 5),
    ("wheel 3 detents up", {"turn": 3}, 4),
    ("wheel 10 detents up", {"turn": 10}, 4),
    ("wheel 1 detent down", {"turn": -1}, 4),
    ("axis selector to Y, wheel 5 up", {"asw": 2, "turn": 5}, 4),
    ("mode 4: feed override, wheel 5 up", {"asw": 1, "msw": 4, "turn": 5}, 5),
    ("axis selector 4: the program page", {"asw": 4}, 4),
    ("offline", {"offline": True}, 3),
    ("back online, hand-wheel jogging X", {"offline": False, "asw": 1, "msw": 1}, 3),
]


class ReportClock:
    """halfSec by report count, so that a demo prints the same every time."""

    def __init__(self):
        self.reports = 0

    def __call__(self):
        return (self.reports // PHASE_REPORTS) % 2 == 1


def pins_text(get):
    axis = lambda n: view._num(get(P + "axis.%d.pos-relative" % n), "%+.4f")
    enabled = "".join(view.AXES[n] for n in range(4) if get(P + "axis.%d.jog-enable" % n))
    return ("jog-counts %s jog-scale %s enable %s pos X %s Y %s feed %s/%s %s" % (
        view._num(get(P + "jog-counts"), "%d"), view._num(get(P + "jog-scale")),
        enabled or "-", axis(0), axis(1), view._num(get(P + "feedrate-counts"), "%d"),
        view._bit(get(P + "feed-override.count.enable")),
        view._num(get(P + "feed-override.value"), "%.2f")))


def apply(panel, change):
    change = dict(change)
    turn = change.pop("turn", 0)
    if change:
        panel.set(**change)
    if turn:
        panel.turn(turn)


def run(session, clock, out=print, settle_s=0.0):
    """Plays SCRIPT; True if lumtra answered every report."""
    reporter, period = session.reporter, 1.0 / RATE
    missing = 0
    number = 0
    for what, change, count in SCRIPT:
        out("# " + what)
        apply(session.panel, change)
        for _ in range(count):
            due = time.monotonic() + period
            answer = reporter.exchange()
            session.machine.tick()
            clock.reports += 1
            number += 1
            if answer is None:
                missing += 1
            time.sleep(max(0.0, due - time.monotonic()) + settle_s)
            out("%3d |%s| %s" % (number, view.display_text(reporter.output),
                                 pins_text(session.get)))
    out("%d reports, %d answered" % (number, number - missing))
    return missing == 0
