"""What the virtual pendant shows: the pendant's display, its controls, lumtra's pins.

Everything is plain text lines, so that the curses screen, the scripted demo and
the tests read the same words. Pin values come from ``get(pin)``, which gives
None for a pin that is not known (yet).
"""

from panel import axis_label

P = "lumtra."
AXES = "XYZA"
DISPLAY_SIZE = 16
ESTOP = ["estop.activate", "estop.reset"]
MACHINE = ["machine.on", "machine.off"]
ZEROS = ["zero-x", "zero-y", "zero-z", "zero-a"]
PROGRAM = ["program.run", "program.resume", "program.pause", "program.stop"]
PROGRAM_STATE = ["program.is-idle", "program.is-paused", "program.is-running"]
SPINDLE = ["spindle.start", "spindle.stop"]
COUNTS = [("feed", "feedrate-counts", "feed-override"),
          ("spindle", "spindle-counts", "spindle-override"),
          ("rapid", "rapid-counts", "rapid-override"),
          ("max", "max-counts", "max-velocity")]

PINS = ([P + n for n in ["jog-counts", "jog-scale", "jog.velocity", "is-connected", "is-moving",
                          "machine.ison", "estop.is-activated", "spindle.is-on", "go-to-zero"]]
        + [P + "axis.%d.%s" % (n, s) for n in range(4) for s in ("jog-enable", "pos-relative")]
        + [P + "jog.%d.%s" % (n, s) for n in range(4) for s in ("plus", "minus")]
        + [P + "ini.%d.max.vel" % n for n in range(4)]
        + [P + c for _l, c, _o in COUNTS] + [P + o + ".count.enable" for _l, _c, o in COUNTS]
        + [P + o + ".value" for _l, _c, o in COUNTS]
        + [P + c for c in ESTOP + MACHINE + ZEROS + PROGRAM + PROGRAM_STATE + SPINDLE])


def display_text(output):
    """The 16 characters as the pendant shows them; a zero byte is a blank."""
    if output is None:
        return " " * DISPLAY_SIZE
    return "".join(" " if b == 0 else chr(b) if 32 <= b < 127 else "?"
                   for b in output[:DISPLAY_SIZE])


def _bit(value):
    return "?" if value is None else str(int(value))


def _num(value, form="%.4f"):
    return "?" if value is None else form % value


def _bits(get, names):
    return "".join(_bit(get(P + n)) for n in names)


def controls_lines(panel):
    return ["wheel %d  axis selector %s (%d)  mode selector %d  halfSec %d" % (
                panel.wheel, axis_label(panel.asw), panel.asw, panel.msw, panel.half),
            "EN %d  dclick %d  press %d  velocity %d  e-stop %d  offline %d" % (
                panel.en, panel.dclick, panel.press, panel.velocity, panel.estop,
                panel.offline)]


def pin_lines(get):
    """lumtra's main outputs, then the machine's inputs to it; 80 columns at most."""
    per_axis = lambda form: "  ".join(form(n) for n in range(4))
    return [
        "jog-counts %s  jog-scale %s  jog.velocity %s  is-connected %s" % (
            _num(get(P + "jog-counts"), "%d"), _num(get(P + "jog-scale")),
            _num(get(P + "jog.velocity"), "%.1f"), _bit(get(P + "is-connected"))),
        "jog-enable " + per_axis(lambda n: AXES[n] + _bit(get(P + "axis.%d.jog-enable" % n)))
        + "   plus/minus " + per_axis(lambda n: "%s%s/%s" % (
            AXES[n], _bit(get(P + "jog.%d.plus" % n)), _bit(get(P + "jog.%d.minus" % n)))),
        "ini.N.max.vel " + per_axis(lambda n: "%s %s" % (
            AXES[n], _num(get(P + "ini.%d.max.vel" % n), "%.3f"))),
        "counts/enable " + "  ".join("%s %s/%s" % (
            label, _num(get(P + counts), "%d"), _bit(get(P + over + ".count.enable")))
            for label, counts, over in COUNTS),
        "estop.activate/reset %s  machine.on/off %s  go-to-zero %s  zero-x/y/z/a %s" % (
            _bits(get, ESTOP), _bits(get, MACHINE), _bit(get(P + "go-to-zero")),
            _bits(get, ZEROS)),
        "program.run/resume/pause/stop %s  program.is-idle/paused/running %s" % (
            _bits(get, PROGRAM), _bits(get, PROGRAM_STATE)),
        "position " + per_axis(lambda n: "%s %s" % (
            AXES[n], _num(get(P + "axis.%d.pos-relative" % n), "%+.4f")))
        + "  is-moving " + _bit(get(P + "is-moving")),
        "override " + "  ".join("%s %s" % (label, _num(get(P + over + ".value"), "%.2f"))
                                for label, _c, over in COUNTS),
        "machine.ison %s  estop.is-activated %s  spindle.is-on %s  spindle.start/stop %s" % (
            _bit(get(P + "machine.ison")), _bit(get(P + "estop.is-activated")),
            _bit(get(P + "spindle.is-on")), _bits(get, SPINDLE)),
    ]


def display_box(output):
    text = display_text(output)
    edge = "+" + "-" * DISPLAY_SIZE + "+"
    return [edge, "|" + text + "|", edge]
