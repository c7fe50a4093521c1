"""The benchmark's fixed mix of pendant reports: every mode, in segments.

A segment is one mode (or one phase of a mode, such as the percentage pages while
the wheel turns, during the hold and after it) and a list of steps. A step is the
8-byte input report plus the HAL input pins the machine side sets just before it,
so a segment can, say, activate the machine's e-stop in the middle of a press.

The pendant's half-second clock (byte 3 bit 4) runs through the whole mix, one
phase every HALF_PHASE reports, and the wheel counter is one running 8-bit value,
as on the real pendant: each step says how far the wheel moved since the last one.
"""

HALF_PHASE = 5
PERCENT_HOLD = 299      # reports after the last turn in which a percentage page stays put
CONFIRM = (0, 0, 0, 1, 1, 1, 0, 0, 0, 0)   # dclickEN over ten reports: one confirmation
TURNS = (1, 2, 1, -1, 3, 0, 2, -2, 1, 1)   # wheel detents per report while turning

# The machine as the benchmark plays it: on, e-stop clear, program idle, spindle off,
# positions and limits with digits to print. Applied at the start of every pass.
MACHINE = {
    "lumtra.machine.ison": 1,
    "lumtra.estop.is-activated": 0,
    "lumtra.is-moving": 1,
    "lumtra.program.is-idle": 1,
    "lumtra.program.is-paused": 0,
    "lumtra.program.is-running": 0,
    "lumtra.spindle.is-on": 0,
    "lumtra.axis.0.pos-relative": 12.3456,
    "lumtra.axis.1.pos-relative": -7.25,
    "lumtra.axis.2.pos-relative": 0.0,
    "lumtra.axis.3.pos-relative": 123.4567,
    "lumtra.feed-override.value": 1.0,
    "lumtra.spindle-override.value": 0.85,
    "lumtra.rapid-override.value": 0.5,
    "lumtra.max-velocity.value": 20.0,
    "axis_0_max_velocity": 10.0,
    "axis_1_max_velocity": 10.0,
    "axis_2_max_velocity": 5.0,
    "axis_3_max_velocity": 2.5,
}
MACHINE.update({"stepsize-%d" % (i + 1): v for i, v in enumerate(
    (0.0001, 0.001, 0.01, 0.1, 1.0, 0.0, 0.0, 0.0, 0.0))})


class Switches:
    """One position of the pendant's controls; fields named as the input bits."""

    def __init__(self, asw=0, msw=0, ol=0, en=0, dclick=0, press=0, velocity=0):
        self.asw, self.msw, self.ol, self.en, self.dclick = asw, msw, ol, en, dclick
        self.press, self.velocity = press, velocity


def input_report(wheel, sw, es, half):
    byte2 = (sw.asw & 0x0F) | (0x10 if sw.ol else 0) | (0x20 if es else 0) \
        | (0x40 if sw.en else 0) | (0x80 if sw.dclick else 0)
    byte3 = (sw.msw & 0x0F) | (0x10 if half else 0)
    return bytes([wheel & 0xFF, 1 if sw.press else 0, byte2, byte3,
                  (sw.velocity >> 8) & 0xFF, sw.velocity & 0xFF, 0, 0])


class Segment:
    def __init__(self, name, steps):
        self.name = name
        self.steps = steps   # list of (report, pins or None)


class Mix:
    """Builds the segments in order, keeping the wheel counter and the clock running."""

    def __init__(self):
        self.segments = []
        self.wheel = 0
        self.count = 0

    def add(self, name, n, switches, turns=(0,), es=None, pins=None):
        """``switches``, ``turns`` and ``es`` may be callables of the index in the segment;
        ``pins`` maps an index to the pins set before that report."""
        steps = []
        for i in range(n):
            sw = switches(i) if callable(switches) else switches
            self.wheel += turns[i % len(turns)]
            half = (self.count // HALF_PHASE) % 2
            report = input_report(self.wheel, sw, es(i) if es else 0, half)
            steps.append((report, (pins or {}).get(i)))
            self.count += 1
        self.segments.append(Segment(name, steps))

    def steps(self):
        return [step for segment in self.segments for step in segment.steps]


def confirming(**fields):
    return lambda i: Switches(dclick=CONFIRM[i % len(CONFIRM)], **fields)


def pressing(every=2, **fields):
    return lambda i: Switches(press=(i // every) % 2, **fields)


def jogging(press_off_at=8, **fields):
    """Press flag held, let go once in every ``press_off_at`` reports."""
    return lambda i: Switches(press=int(i % press_off_at != press_off_at - 1), **fields)


def percentage_pages(mix, name, **fields):
    mix.add(name + ", wheel turning", 30, Switches(**fields), TURNS)
    mix.add(name + ", hold after the turn", PERCENT_HOLD, Switches(**fields))
    mix.add(name + ", after the hold", 40, Switches(**fields))


def build():
    mix = Mix()
    mix.add("hand-wheel jog X, turning", 60, Switches(asw=1, msw=1), TURNS,
            pins={0: MACHINE})
    mix.add("hand-wheel jog Z, still", 20, Switches(asw=3, msw=1))
    mix.add("continuous jog Y, pressed", 40, jogging(asw=2, msw=2, velocity=1500), (0, 0, 1, 0, -1))
    mix.add("slow continuous jog A, pressed", 40, jogging(asw=7, msw=2, en=1, velocity=2600))
    mix.add("percentage jog X, pressed", 40, jogging(asw=1, msw=3), (0, 1, 0, 0, -1, 0))
    percentage_pages(mix, "continuous-jog %", asw=1, msw=3, en=1)
    percentage_pages(mix, "step-jog %", asw=2, msw=1, en=1, dclick=1)
    mix.add("feed override", 40, Switches(asw=1, msw=4), TURNS)
    mix.add("spindle override", 40, Switches(asw=1, msw=4, en=1), TURNS)
    mix.add("rapid override", 40, Switches(asw=3, msw=6), TURNS)
    mix.add("max velocity override", 40, Switches(asw=7, msw=6), TURNS)
    mix.add("step size setting", 40, pressing(asw=1, msw=1, en=1), (0, 0, 0, 1, 0, 0, 0, -1))
    mix.add("slow-rate setting", 40, pressing(asw=1, msw=2, en=1, dclick=1), (0, 0, 0, -1, 0, 1))
    mix.add("position decimals setting", 40, pressing(ol=1, en=1), (0, 0, 0, 1, 0, 0, 0, -1))
    mix.add("zero X, confirmed", 40, confirming(asw=1, msw=5))
    mix.add("go to zero, confirmed", 40, confirming(asw=2, msw=6))
    mix.add("machine power, confirmed", 40, confirming(asw=1, msw=6),
            pins={20: {"lumtra.machine.ison": 0}, 39: {"lumtra.machine.ison": 1}})
    mix.add("program run/pause/resume, confirmed", 60, confirming(asw=4, msw=1), pins={
        20: {"lumtra.program.is-idle": 0, "lumtra.program.is-running": 1},
        40: {"lumtra.program.is-running": 0, "lumtra.program.is-paused": 1},
        59: {"lumtra.program.is-paused": 0, "lumtra.program.is-idle": 1}})
    mix.add("program stop, confirmed", 40, confirming(asw=5, msw=1))
    mix.add("spindle start/stop, confirmed", 40, confirming(asw=6, msw=1),
            pins={20: {"lumtra.spindle.is-on": 1}, 39: {"lumtra.spindle.is-on": 0}})
    mix.add("e-stop pressed, active, reset", 40, Switches(asw=1, msw=1),
            es=lambda i: int(i < 10), pins={
                2: {"lumtra.estop.is-activated": 1}, 30: {"lumtra.estop.is-activated": 0}})
    mix.add("machine off, any page", 20, Switches(asw=1, msw=4), TURNS,
            pins={0: {"lumtra.machine.ison": 0}, 19: {"lumtra.machine.ison": 1}})
    mix.add("offline", 40, Switches(asw=1, msw=1, ol=1), TURNS)
    mix.add("offline, double click", 40, Switches(asw=1, msw=1, ol=1, en=1, dclick=1))
    return mix
