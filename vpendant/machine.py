"""A very small machine for lumtra to drive when no LinuxCNC runs.

It plays what halui and motion do with lumtra's outputs, just enough for the
pendant's pages to move: hand-wheel counts times scale move the enabled axis,
a direction pin moves its axis at the jog velocity (units per minute, as
LinuxCNC 2.9 takes it), override counts change the override values while their
count enable is set, and the command outputs act on their rising edges like
halui's. Positions and states go back into lumtra's input pins.
"""

import time

P = "lumtra."
AXES = "xyza"
STEP_SIZES = (0.0001, 0.001, 0.01, 0.1, 1.0)
MAX_VELOCITY = 25.0

# Override: (counts pin, enable pin, value pin, change per count, highest value),
# the scales of examples/lumtra.hal.
OVERRIDES = [
    ("feedrate-counts", "feed-override.count.enable", "feed-override.value", 0.01, 1.2),
    ("spindle-counts", "spindle-override.count.enable", "spindle-override.value", 0.01, 1.0),
    ("rapid-counts", "rapid-override.count.enable", "rapid-override.value", 0.01, 1.0),
    ("max-counts", "max-velocity.count.enable", "max-velocity.value", 0.25, MAX_VELOCITY),
]

COMMANDS = ["estop.activate", "estop.reset", "machine.on", "machine.off",
            "zero-x", "zero-y", "zero-z", "zero-a", "go-to-zero",
            "program.run", "program.resume", "program.pause", "program.stop",
            "spindle.start", "spindle.stop"]


def initial_inputs():
    """Input pins as a machine that is on, idle and at rest would show them."""
    pins = {"stepsize-%d" % (i + 1): s for i, s in enumerate(STEP_SIZES)}
    pins.update({"axis_%d_max_velocity" % n: MAX_VELOCITY for n in range(4)})
    pins.update({P + value: 1.0 for _c, _e, value, _s, _m in OVERRIDES})
    pins.update({P + "machine.ison": 1, P + "estop.is-activated": 0, P + "program.is-idle": 1,
                 P + "program.is-paused": 0, P + "program.is-running": 0,
                 P + "spindle.is-on": 0, P + "is-moving": 0})
    pins.update({P + "axis.%d.pos-relative" % n: 0.0 for n in range(4)})
    return pins


class MiniMachine:
    """Call ``step()`` often (every report, say); ``pins`` has get(name) and set(name, v)."""

    def __init__(self, pins, now=time.monotonic):
        self.pins = pins
        self.now = now
        self.position = [0.0] * 4
        self.state = {"ison": 1, "estop": 0, "program": "idle", "spindle": 0}
        self.overrides = {value: 1.0 for _c, _e, value, _s, _m in OVERRIDES}
        self.moving = False
        self.last = None        # pin values seen in the previous step
        self.then = None

    def start(self):
        for name, value in initial_inputs().items():
            self.pins.set(name, value)
        self.last = self._read()
        self.then = self.now()

    def set_input(self, what, value):
        """The user's hand on the machine side: "ison" or "estop"."""
        self.state[what] = value
        if what == "estop" and value:
            self.state["ison"] = 0
        self._write()

    def _read(self):
        names = [P + "jog-counts", P + "jog-scale", P + "jog.velocity"]
        names += [P + "axis.%d.jog-enable" % n for n in range(4)]
        names += [P + "jog.%d.%s" % (n, way) for n in range(4) for way in ("plus", "minus")]
        names += [P + c for c, _e, _v, _s, _m in OVERRIDES]
        names += [P + e for _c, e, _v, _s, _m in OVERRIDES]
        names += [P + c for c in COMMANDS]
        return {name: self.pins.get(name) for name in names}

    def step(self):
        now = self.now()
        dt, self.then = now - self.then, now
        seen, before = self._read(), self.last
        self.last = seen
        old = list(self.position)
        self._wheel(seen, before)
        self._velocity(seen, dt)
        self._overrides(seen, before)
        self._commands(seen, before)
        self.moving = self.position != old
        self._write()

    def _wheel(self, seen, before):
        moved = _s32(seen[P + "jog-counts"] - before[P + "jog-counts"])
        for n in range(4):
            if seen[P + "axis.%d.jog-enable" % n]:
                self.position[n] += moved * seen[P + "jog-scale"]

    def _velocity(self, seen, dt):
        per_s = seen[P + "jog.velocity"] / 60.0
        for n in range(4):
            way = bool(seen[P + "jog.%d.plus" % n]) - bool(seen[P + "jog.%d.minus" % n])
            self.position[n] += way * per_s * dt

    def _overrides(self, seen, before):
        for counts, enable, value, scale, top in OVERRIDES:
            if seen[P + enable]:
                moved = _s32(seen[P + counts] - before[P + counts])
                self.overrides[value] = min(top, max(0.0, self.overrides[value] + moved * scale))

    def _commands(self, seen, before):
        for command in COMMANDS:
            if seen[P + command] and not before[P + command]:
                self._command(command)

    def _command(self, command):
        s = self.state
        if command == "estop.activate":
            s.update(estop=1, ison=0, spindle=0, program="idle")
        elif command == "estop.reset":
            s["estop"] = 0
        elif command == "machine.on" and not s["estop"]:
            s["ison"] = 1
        elif command == "machine.off":
            s.update(ison=0, spindle=0, program="idle")
        elif command.startswith("zero-"):
            self.position[AXES.index(command[-1])] = 0.0
        elif command == "go-to-zero":
            self.position[0] = self.position[1] = 0.0
        elif command.startswith("program."):
            self._program(command.split(".")[1])
        elif command == "spindle.start" and s["ison"]:
            s["spindle"] = 1
        elif command == "spindle.stop":
            s["spindle"] = 0

    def _program(self, what):
        s = self.state
        if what == "run" and s["ison"] and s["program"] == "idle":
            s["program"] = "running"
        elif what == "pause" and s["program"] == "running":
            s["program"] = "paused"
        elif what == "resume" and s["program"] == "paused":
            s["program"] = "running"
        elif what == "stop":
            s["program"] = "idle"

    def _write(self):
        s, pins = self.state, self.pins
        for n in range(4):
            pins.set(P + "axis.%d.pos-relative" % n, self.position[n])
        for value, v in self.overrides.items():
            pins.set(P + value, v)
        pins.set(P + "machine.ison", s["ison"])
        pins.set(P + "estop.is-activated", s["estop"])
        pins.set(P + "spindle.is-on", s["spindle"])
        for state in ("idle", "paused", "running"):
            pins.set(P + "program.is-" + state, int(s["program"] == state))
        pins.set(P + "is-moving", int(self.moving))


def _s32(value):
    """A difference of two s32 counts, wrapped like the counter itself."""
    return (value + 2**31) % 2**32 - 2**31
