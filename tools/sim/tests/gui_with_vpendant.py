#!/usr/bin/python3
"""lumtra-vpendant in front of one of LinuxCNC's GUIs, on that GUI's own sample machine.

    gui_with_vpendant.py GUI WORK ARTIFACTS LUMTRA MODULE

GUI is a key of RUNS (GUIS and their VARIANTS). As a user would: the GUI's sample configuration from
LinuxCNC's sample configurations, copied to WORK, its INI given the README's
lines (HALUI, HALFILE = lumtra.tcl after the machine's own HAL files,
POSTGUI_HALFILE = the installed lumtra-postgui.tcl after the GUI's own) and
nothing else copied; started as `lumtra-vpendant linuxcnc INI` on an X server of
its own. This process then plays the operator with X events on the pendant
window (keys): it turns the wheel, the feed override, holds a continuous jog,
double-clicks a zero and the machine power, trips the e-stop and resets it, and
closes the window (axis-window-wheel turns the window's wheel by keys and by the
scroll wheel over it, and reads its display). It reads the machine back with
linuxcnc.stat. Screenshots of the GUI beside the pendant window go to ARTIFACTS.

It runs as root in pid, IPC, mount, network and UTS namespaces of its own with a
private /tmp (the linuxcnc script kills LinuxCNC programs by name, uses fixed
files in /tmp and a TCP port, and HAL is system-wide), where LUMTRA stands in for
/usr/bin/lumtra, MODULE (and the other lumtra_*.so beside it) joins LinuxCNC's
modules and the tree's lumtra.tcl and lumtra-postgui.tcl join LinuxCNC's hallib
folder, as the package installs them, by overlay mounts. What it sees of the
screen and the machine is operator_view.py's. Prints one JSON object: what was
seen, "failed" (check -> why), or "error".
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

TESTS = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, TESTS)
from operator_view import (DISPLAY, Failed, Machine, Operator, Pendant, area, geometry, hal,  # noqa: E402
                           running, screenshot, visible_windows, wait_for, window, within, x)

REPO = os.path.dirname(os.path.dirname(os.path.dirname(TESTS)))
VPENDANT = os.path.join(REPO, "vpendant", "lumtra-vpendant")
SAMPLES = "/usr/share/doc/linuxcnc/examples/sample-configs"
HALLIB = "/usr/share/linuxcnc/hallib"
MODULES = "/usr/lib/linuxcnc/modules"
POSTGUI = HALLIB + "/lumtra-postgui.tcl"
# The home of the user who runs LinuxCNC, inside the run's namespaces.
HOME = "/home/operator"

# name: the sample's folder and INI, a pattern of the GUI's main window title, and
# the wheel's step that lumtra.tcl gives the machine (its units' default).
GUIS = {
    "axis": dict(sample="sim/axis", ini="axis_mm.ini", title="AXIS", scale=0.01),
    "gmoccapy": dict(sample="sim/gmoccapy", ini="gmoccapy.ini", title="gmoccapy", scale=0.01),
    # QtDragon tells the operator's messages by desktop notifications, which need a
    # notification daemon, and lists them on its STATUS page: a click there shows them.
    "qtdragon": dict(sample="sim/qtdragon/qtdragon_xyz", ini="qtdragon_metric.ini",
                     title="QtDragon|qtdragon", scale=0.01, messages_on=(0.276, 0.032),
                     messages_off=(0.032, 0.032)),
    # Touchy's sample wires its test panel's dial to the axes' wheel pins, as a
    # machine wires an MPG of its own: the window, its count and Touchy's step.
    # Its handwheel's Jogging button (where the window shows it) makes that dial jog.
    "touchy": dict(sample="sim/touchy", ini="touchy.ini", title="[Tt]ouchy", scale=0.001,
                   own_wheel=("^touchy_test$", "touchy_test.mpg", "touchy.jog.wheel.increment"),
                   own_wheel_on=((0.896, 0.397), "touchy.jog.wheel.x"),
                   said=["lumtra-postgui.tcl: axis.x: the pendant's wheel and the configuration's (TEST-MPG, "
                         "TEST-JOG-ENABLE-X, TEST-JOG-INCR) both jog it"]),
    "gscreen": dict(sample="sim/gscreen", ini="gscreen_mm.ini", title="[Gg]screen", scale=0.01),
    # QtPlasmaC puts LinuxCNC back into manual mode whenever the interpreter goes
    # idle, which now and then comes between halui's switch to MDI and its MDI
    # command ("Must be in MDI mode"): the pendant's zero may take a second click.
    "qtplasmac": dict(sample="sim/qtplasmac", ini="qtplasmac_l_metric.ini",
                      title="QtPlasmaC|qtplasmac", scale=0.01, zero_clicks=3,
                      said=["lumtra-postgui.tcl: program %s: through qtplasmac.%s, the GUI's own "
                            "button pin" % c for c in (("run", "ext_run"), ("pause", "ext_pause"),
                                                       ("resume", "ext_run_pause"),
                                                       ("stop", "ext_abort"))]),
}
# The same samples wired otherwise, for what the wiring does then; each plays only
# the checks it names.
VARIANTS = {
    # lumtra-postgui.tcl listed before Touchy's own post-GUI file.
    "touchy-postgui-first": dict(GUIS["touchy"], base="touchy", postgui_first=True,
                                 checks=("wheel",)),
    # QtPlasmaC's sample as it comes, e-stop type 0.
    "qtplasmac-estop-type-0": dict(GUIS["qtplasmac"], base="qtplasmac", estop_type=0,
                                   checks=("estop",)),
    # Edited copies of both files beside the INI, which still names the installed ones.
    "axis-copies-beside": dict(GUIS["axis"], base="axis", copies=True, checks=("wheel",)),
    # lumtra_wheel not loadable (only lumtra_guard beside LinuxCNC's modules): the
    # pendant's wheel leaves the axes to Touchy's, and LinuxCNC starts.
    "touchy-no-wheel": dict(GUIS["touchy"], base="touchy", no_wheel=True, checks=("wheel",)),
    # Touchy's ngcgui sample: its APP hwsim.sh nets Touchy's wheel pins to the axes
    # after a delay, and sim_pin moves that wheel's signal (:counts), as here.
    "touchy-ngcgui": dict(GUIS["touchy"], base="touchy", sample="sim/touchy/ngcgui",
                          ini="pyngcgui_touchy.ini", checks=("wheel",), own_wheel=None,
                          own_signal=(":counts", ":scale"),
                          said=["lumtra-postgui.tcl: axis.x: the pendant's wheel and the configuration's "
                                "(:counts, :xen, :scale) both jog it"]),
    # The window's own wheel, keys and scroll wheel, and its display, as the window opens.
    "axis-window-wheel": dict(GUIS["axis"], base="axis", checks=("window_wheel",),
                              screenshot_after="window_wheel"),
}
RUNS = dict(GUIS, **VARIANTS)
COPY_SAYS = "the machine's own copy of %s"


def copies_beside(config):
    # As a user edits a copy: here each one only says that it ran.
    for name in ("lumtra.tcl", "lumtra-postgui.tcl"):
        with open(os.path.join(REPO, "examples", name)) as f:
            text = f.read()
        with open(os.path.join(config, name), "w") as f:
            f.write('puts stderr "%s"\n' % (COPY_SAYS % name) + text)


def qtplasmac_config(config, run):
    # QtPlasmaC's e-stop type 2 (its preferences) loops iocontrol.0.user-enable-out
    # back into the e-stop chain, so that halui's e-stop trips it; the sample has 0.
    path = os.path.join(config, "qtplasmac-metric.prefs")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(re.sub(r"^Estop type = \d+", "Estop type = %d" % run.get("estop_type", 2),
                       text, flags=re.M))


def qtplasmac_ready():
    # The simulator panel's own e-stop button starts pressed (its handler sets it as
    # the panel comes up): released as its handler releases it.
    window("^QtPlasmaC Sim$")
    wait_for(lambda: hal("estop_or.in0") == "TRUE", "the simulator panel's e-stop", 30)
    subprocess.run(["halcmd", "setp", "estop_or.in0", "0"], check=True, timeout=10)


PREPARE = {"qtplasmac": (qtplasmac_config, qtplasmac_ready)}


MDI = ["G10 L20 P0 X0", "G10 L20 P0 Y0", "G10 L20 P0 Z0", "G90 G0 X0 Y0"]
PROCESSES = ["milltask", "halui", "lumtra", "rtapi_app", "axis", "gmoccapy", "qtvcp",
             "touchy", "gscreen", "io", "iocontrol", "gladevcp"]

# ------------------------------------------------------------------ outside

PRELUDE = r"""
set -e
work=$1 lumtra=$2 module=$3 gui=$4
shift 4
ip link set lo up
root=$work/root
mkdir -p "$root" "$work/bin" "$work/rtlib" "$work/hallib"
mount -t tmpfs -o mode=1777 lumtra-gui "$root"
for dir in "$@"; do
    case $dir in /tmp/*) mkdir -p "$root${dir#/tmp}" && mount --bind "$dir" "$root${dir#/tmp}" ;; esac
done
mount --move "$root" /tmp
mount -t tmpfs -o mode=1777 lumtra-gui-shm /dev/shm
# The user's home, where a user keeps the configuration (and the pendant window's
# status line shows its path).
mkdir -p "$work/home"
mount -t tmpfs -o mode=755 lumtra-gui-home /home
mkdir -p "$USER_HOME" && mount --bind "$work/home" "$USER_HOME"
# Each X server compiles its keymap there: X servers side by side must not share it.
mkdir -p /var/lib/xkb && mount -t tmpfs lumtra-gui-xkb /var/lib/xkb
# The linuxcnc script puts /usr/bin first on PATH: this lumtra has to be there.
ln -sf "$lumtra" "$work/bin/lumtra"
if [ -x "$(dirname "$lumtra")/lumtra-keeper" ]; then ln -sf "$(dirname "$lumtra")/lumtra-keeper" "$work/bin/"; fi
mount -t overlay overlay -o "lowerdir=$work/bin:/usr/bin" /usr/bin
# lumtra's realtime modules, all built beside MODULE.
ln -sf "$(dirname "$module")"/lumtra_*.so "$work/rtlib/"
[ -z "$LUMTRA_NO_WHEEL" ] || rm -f "$work/rtlib/lumtra_wheel.so"
mount -t overlay overlay -o "lowerdir=$work/rtlib:$MODULES" "$MODULES"
# Where the package puts the wiring.
cp "$REPO/examples/lumtra.tcl" "$REPO/examples/lumtra-postgui.tcl" "$work/hallib/"
mount -t overlay overlay -o "lowerdir=$work/hallib:$HALLIB" "$HALLIB"
exec /usr/bin/python3 "$DRIVER" --inner "$gui" "$work"
"""


def outer(gui, work, artifacts, lumtra, module):
    work, lumtra, module = (os.path.realpath(p) for p in (work, lumtra, module))
    os.makedirs(artifacts, exist_ok=True)
    env = dict(os.environ, MODULES=MODULES, HALLIB=HALLIB, REPO=REPO,
               DRIVER=os.path.realpath(__file__), LUMTRA_GUI_ARTIFACTS=os.path.realpath(artifacts),
               LUMTRA_NO_WHEEL="1" if RUNS[gui].get("no_wheel") else "", USER_HOME=HOME)
    for name in ("LD_PRELOAD", "UMOCKDEV_DIR", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    keep = [work, REPO, os.path.dirname(lumtra), os.path.dirname(module),
            os.path.realpath(artifacts)]
    command = ["unshare", "--ipc", "--pid", "--mount", "--net", "--uts", "--fork",
               "--mount-proc", "--kill-child", "sh", "-c", PRELUDE, "sh", work, lumtra, module,
               gui]
    done = subprocess.run(command + keep, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=400)
    sys.stderr.write(done.stderr)
    sys.stdout.write(done.stdout)
    return done.returncode


# ------------------------------------------------------------------ the configuration

def ini_with_hal(path):
    """The file, ``path`` or one it #INCLUDEs, that holds the [HAL] section."""
    with open(path) as f:
        text = f.read()
    if re.search(r"^\s*\[HAL\]", text, re.M):
        return path
    for name in re.findall(r"^#INCLUDE\s+(\S+)", text, re.M):
        found = ini_with_hal(os.path.join(os.path.dirname(path), name))
        if found:
            return found
    return None


def add_wiring(path, postgui_first=False):
    """The README's lines, where the README puts them (or the post-GUI one first)."""
    with open(path) as f:
        lines = f.read().splitlines()
    sections = []  # (name, first line, line after the last)
    for n, line in enumerate(lines):
        m = re.match(r"\s*\[(\w+)\]", line)
        if m:
            if sections:
                sections[-1][2] = n
            sections.append([m.group(1), n, len(lines)])

    def last(section, key, first=False):
        _, start, end = section
        found = [n for n in range(start + 1, end)
                 if re.match(r"\s*%s\s*=" % key, lines[n])]
        if not found:
            return None
        return found[0] if first else found[-1] + 1

    hal = next(s for s in sections if s[0] == "HAL")
    inserts = [(last(hal, "HALFILE") or hal[2], "HALFILE = lumtra.tcl"),
               (last(hal, "POSTGUI_HALFILE", postgui_first) or hal[2],
                "POSTGUI_HALFILE = " + POSTGUI)]
    if last(hal, "HALUI") is None:
        inserts.append((hal[1] + 1, "HALUI = halui"))
    halui = [s for s in sections if s[0] == "HALUI"]
    if halui:
        inserts.append((halui[0][2], "\n".join("MDI_COMMAND = " + c for c in MDI)))
    else:
        lines.append("\n[HALUI]\n" + "\n".join("MDI_COMMAND = " + c for c in MDI))
    # From the bottom up, so that the line numbers still hold.
    for n, text in sorted(inserts, key=lambda i: -i[0]):
        lines.insert(n, text)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def make_config(gui, configs):
    run = RUNS[gui]
    config = os.path.join(configs, os.path.basename(run["sample"]))
    shutil.copytree(os.path.join(SAMPLES, run["sample"]), config, symlinks=True)
    ini = os.path.join(config, run["ini"])
    for path in {ini, ini_with_hal(ini)}:
        with open(path) as f:
            text = f.read()
        # The sample's programs, wherever the copy is.
        text = re.sub(r"^(\s*PROGRAM_PREFIX\s*=).*$", r"\1 %s/nc_files" % SAMPLES, text,
                      flags=re.M)
        with open(path, "w") as f:
            f.write(text)
    add_wiring(ini_with_hal(ini), run.get("postgui_first", False))
    base = run.get("base", gui)
    if base in PREPARE:
        PREPARE[base][0](config, run)
    if run.get("copies"):
        copies_beside(config)
    return ini


# ------------------------------------------------------------------ the screen

def gui_window(gui, pendant):
    title = RUNS[gui]["title"]
    wait_for(lambda: any(re.search(title, n) for _, n in visible_windows()),
             "a window named like %s" % title, 90)
    # Splash images go; what stays largest is the GUI's main window.
    wait_for(lambda: not x("search", "--onlyvisible", "--name", "^popimage$", check=False),
             "the splash image to go", 30)
    time.sleep(2)
    def largest():
        mine = pendant.id
        sizes = [(area(w), w) for w, _ in visible_windows() if w != mine]
        sizes = [(a, w) for a, w in sizes if a is not None]
        return max(sizes)[1] if sizes else None

    return wait_for(largest, "the GUI's windows", 30)


def jog_scale(result):
    """The wheel's step, as lumtra scales it once the wheel has moved."""
    scale = float(wait_for(lambda: float(hal("lumtra.jog-scale") or 0) and
                           hal("lumtra.jog-scale"), "lumtra's jog-scale", 10))
    result["scale"] = scale
    return scale


def check_wheel(op, machine, result):
    op.keys("x", "1")
    before = machine.settled_x(machine.x(), "X at rest")
    op.keys("Right", "Right", "Right")
    scale = jog_scale(result)
    expected = before + 3 * scale
    after = machine.x_reached(expected, "X at %.4f after three detents" % expected)
    op.keys("Left")
    back = machine.x_reached(expected - scale, "X one detent back")
    return {"before": before, "after_three": after, "after_one_back": back}


# How, what the operator does, and the detents it makes.
WINDOW_TURNS = [("keys Right x3", lambda op: op.keys("Right", "Right", "Right"), 3),
                ("scroll up x5", lambda op: op.scroll(4, 5), 5),
                ("scroll down x2", lambda op: op.scroll(5, 2), -2),
                ("key Down (ten)", lambda op: op.keys("Down"), -10)]


def check_window_wheel(op, machine, result):
    """Keys, then the scroll wheel over the window's hand wheel, on the page and in the
    mode the window opens with: X follows each detent, and the display shows X's new
    place with the axis letter blinking."""
    pendant = op.pendant
    on_x = lambda line: line.startswith("X") or line.startswith(" ")
    before = machine.settled_x(machine.x(), "X at rest")
    result["display_before"] = pendant.display_until(on_x, "the X page")
    steps, scale = [], None
    for how, act, detents in WINDOW_TURNS:
        act(op)
        if scale is None:
            scale = jog_scale(result)
        expected = before + detents * scale
        now = machine.x_reached(expected, "X at %.4f after %s" % (expected, how))
        relative = "%+8.4f" % machine.relative_x()
        try:
            shown = pendant.display_until(lambda line: line.endswith(relative),
                                          "the display to show %s" % relative)
        except Failed:
            shown = op.state()["display"]
        steps.append({"how": how, "detents": detents, "x_before": before, "x_after": now,
                      "relative": relative, "display": shown, "wheel": op.state()["wheel"]})
        before = now
    return steps


def check_gui_wheel(gui, machine, main):
    """The GUI's own wheel, scrolled over, still moves X by its counts times its step."""
    title, counts, step = RUNS[gui]["own_wheel"]
    (fx, fy), enable = RUNS[gui]["own_wheel_on"]
    m = geometry(main)
    x("mousemove", str(m["X"] + int(m["WIDTH"] * fx)), str(m["Y"] + int(m["HEIGHT"] * fy)))
    x("click", "1")
    wait_for(lambda: hal(enable) == "TRUE", "%s after a click on the GUI's button" % enable, 5)
    g = geometry(window(title))
    before_counts, before = int(hal(counts)), machine.x()
    increment = float(hal(step))
    # The dial fills the left of the panel's lower half.
    x("mousemove", str(g["X"] + g["WIDTH"] // 4), str(g["Y"] + g["HEIGHT"] * 3 // 4))
    x("click", "--repeat", "5", "--delay", "60", "4")
    within(lambda: int(hal(counts)) != before_counts, "the GUI's wheel to count", 5)
    time.sleep(0.3)
    turned = int(hal(counts)) - before_counts
    after = machine.x_reached(before + turned * increment, "X after the GUI's wheel")
    return {"counts": turned, "step": increment, "before": before, "after": after}


def own_signal_netted(gui):
    """The configuration's APP nets its wheel signal after its DELAY (Touchy's ngcgui
    samples: hwsim.sh, 5 s): until then the configuration is still being wired, and the
    pendant's wheel is tried only after it."""
    counts = RUNS[gui]["own_signal"][0]
    wait_for(lambda: subprocess.run(["halcmd", "-s", "show", "sig", counts], capture_output=True,
                                    text=True).stdout.count("lumtra-wheel-") >= 2,
             "%s on the lumtra_wheels" % counts, 60)


def check_gui_signal(gui, machine, main):
    """The configuration's own wheel signal, moved as its sim_pin moves it, still moves
    X by its counts times its step, once the GUI's jog button for X is on (the signal
    netted: play_checks waits for that first)."""
    counts, step = RUNS[gui]["own_signal"]
    (fx, fy), enable = RUNS[gui]["own_wheel_on"]
    m = geometry(main)
    x("mousemove", str(m["X"] + int(m["WIDTH"] * fx)), str(m["Y"] + int(m["HEIGHT"] * fy)))
    x("click", "1")
    wait_for(lambda: hal(enable) == "TRUE", "%s after a click on the GUI's button" % enable, 5)

    def value(sig):
        return subprocess.run(["halcmd", "-s", "show", "sig", sig], capture_output=True, text=True,
                              check=True).stdout.split()[1]
    # The GUI sets its wheel's increment in its own periodic update, after the button.
    wait_for(lambda: float(value(step)) > 0, "%s above 0 after the GUI's button" % step, 5)
    before_counts, before = int(value(counts)), machine.x()
    increment = float(value(step))
    subprocess.run(["halcmd", "sets", counts, str(before_counts + 5)], check=True)
    after = machine.x_reached(before + 5 * increment, "X after the configuration's wheel")
    return {"counts": 5, "step": increment, "before": before, "after": after}


def check_feed(op, machine, result):
    # Down first: some samples (Touchy's) allow no more than 100 %.
    start = machine.poll().feedrate
    op.keys("4")
    # halui counts detents only once it has seen the count enable of the page, in a
    # cycle of its own: the wheel turns after the page is shown, as an operator's would.
    wait_for(lambda: op.state()["display"].startswith("Feed OR"), "the feed page", 5)
    time.sleep(0.5)
    op.keys("Left", "Left", "Left", "Left", "Left")
    within(lambda: abs(machine.poll().feedrate - (start - 0.05)) < 1e-6,
           "the feed override at -5 %", 10)
    down = machine.poll().feedrate
    op.keys("Right", "Right")
    within(lambda: abs(machine.poll().feedrate - (start - 0.03)) < 1e-6,
           "the feed override at -3 %", 10)
    return {"start": start, "after_five_down": down, "after_two_up": machine.poll().feedrate}


def check_continuous(op, machine, result):
    op.keys("x", "2")
    op.keys("Right")  # the direction: the wheel's last turn
    start = machine.x()
    op.keys("space")
    moving = within(lambda: machine.x() - start > 0.05, "X moving on the continuous jog", 10)
    op.keys("space")
    within(lambda: machine.poll().current_vel == 0, "X to stop", 10)
    stopped = machine.x()
    time.sleep(0.5)
    return {"start": start, "moved": moving, "stopped": stopped, "later": machine.x()}


def check_zero(op, machine, result):
    # Not within a second of the jog's end, as an operator would not: QtPlasmaC
    # takes the machine back to manual mode then, and halui's MDI command meets
    # "Must be in MDI mode".
    time.sleep(1)
    op.keys("x", "5")
    before = machine.relative_x()
    attempts = 0
    # An operator double-clicks again when nothing happened: QtPlasmaC may take
    # LinuxCNC back to manual mode between halui's switch to MDI and its command.
    while attempts < 3:
        attempts += 1
        op.keys("d")
        if within(lambda: abs(machine.relative_x()) < 1e-6, "X zeroed", 5):
            break
        wait_for(lambda: not op.state()["dclick"], "the double click released", 5)
        op.keys("1")
        op.keys("5")
    s = machine.poll()
    return {"relative_before": before, "relative_after": machine.relative_x(),
            "g5x_x": s.g5x_offset[0], "x": s.actual_position[0], "attempts": attempts}


def check_power(op, machine, result):
    lc = machine.lc
    op.keys("x", "6")
    op.keys("d")
    within(lambda: machine.poll().task_state == lc.STATE_ESTOP_RESET, "the machine off", 10)
    off = machine.poll().task_state
    # The page offers the other command once lumtra has seen the machine off; the
    # double click is released, and the page entered afresh, before the next one.
    within(lambda: "ON?" in op.state()["display"] and not op.state()["dclick"],
           "the page to offer machine on", 5)
    op.keys("1")
    op.keys("6")
    op.keys("d")
    within(lambda: machine.poll().task_state == lc.STATE_ON, "the machine on", 10)
    return {"after_one": off, "after_two": machine.poll().task_state,
            "off": lc.STATE_ESTOP_RESET, "on": lc.STATE_ON}


def check_estop(op, machine, result, shoot):
    """The pendant's e-stop pressed: LinuxCNC in e-stop, as the GUI shows (shoot() takes the
    screenshot), and held there through the GUI's reset and machine on; let go, the
    pendant's reset pulse resets it and the GUI's machine on switches it on again."""
    lc = machine.lc
    op.keys("exclam")
    within(lambda: machine.poll().task_state == lc.STATE_ESTOP, "the e-stop", 10)
    tripped = machine.poll().task_state
    motion = hal("motion.motion-enabled")
    # As the GUI's reset and machine-on buttons ask it, with the button still pressed.
    machine.cmd.state(lc.STATE_ESTOP_RESET)
    machine.cmd.state(lc.STATE_ON)
    time.sleep(1.0)  # for the GUI to show the e-stop and the message
    held = machine.poll().task_state
    shot = shoot()
    op.keys("exclam")
    within(lambda: machine.poll().task_state == lc.STATE_ESTOP_RESET, "the e-stop reset", 10)
    released = machine.poll().task_state
    machine.cmd.state(lc.STATE_ESTOP_RESET)
    machine.cmd.state(lc.STATE_ON)
    on = within(lambda: machine.poll().task_state == lc.STATE_ON, "the machine on again", 10)
    return {"tripped": tripped, "motion_enabled": motion, "held": held, "released": released, "on": on,
            "estop": lc.STATE_ESTOP, "reset": lc.STATE_ESTOP_RESET, "screenshot": shot}


def lumtra_pid():
    out = subprocess.run(["halcmd", "show", "comp", "lumtra"], capture_output=True, text=True,
                         timeout=10).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 5 and words[2] == "lumtra" and words[1] == "User":
            return int(words[3])
    raise Failed("no component lumtra: " + out)


def click_on(main, where):
    fx, fy = where
    m = geometry(main)
    x("mousemove", str(m["X"] + int(m["WIDTH"] * fx)), str(m["Y"] + int(m["HEIGHT"] * fy)))
    x("click", "1")
    time.sleep(0.5)


def messages_shown(gui, main, shown, what="lost"):
    """The screenshot of the GUI with the operator's messages in view; then the GUI's
    page as it was."""
    if "messages_on" in RUNS[gui]:
        click_on(main, RUNS[gui]["messages_on"])
    path = screenshot("%s-%s.png" % (gui, what), shown)
    if "messages_off" in RUNS[gui]:
        click_on(main, RUNS[gui]["messages_off"])
    if "messages_on" in RUNS[gui]:
        # The click gave the GUI the keyboard: the pendant window's keys need it back.
        x("windowfocus", shown[1])
    return path


def check_loss(op, machine, result, shoot):
    """lumtra stopped: the guard's message in the GUI (shoot() takes the screenshot);
    let go on, the pendant works again."""
    # Manual mode, as the machine stands idle (QtDragon changes no page in auto).
    machine.cmd.mode(machine.lc.MODE_MANUAL)
    machine.cmd.wait_complete()
    pid = lumtra_pid()
    os.kill(pid, signal.SIGSTOP)
    try:
        lost = within(lambda: hal("lumtra-guard.pendant-ok") == "FALSE", "pendant-ok at 0", 5)
        time.sleep(1.0)  # for the GUI to show the message
        shot = shoot()
    finally:
        os.kill(pid, signal.SIGCONT)
    back = within(lambda: hal("lumtra-guard.pendant-ok") == "TRUE", "pendant-ok at 1", 5)
    time.sleep(1.0)
    return {"lost": lost, "back": back, "screenshot": shot}


# Slow enough to be paused, resumed and stopped on the way; G21 on inch machines too.
PROGRAM = "G21 G90\nG0 X0\nG1 X40 F100\nG0 X0\nM2\n"


def check_program(op, machine, result):
    """The program page runs, pauses and resumes a program, the stop page stops it."""
    lc, cmd = machine.lc, machine.cmd
    path = os.path.join(os.environ["HOME"], "pendant-test.ngc")
    with open(path, "w") as f:
        f.write(PROGRAM)
    cmd.mode(lc.MODE_AUTO)
    cmd.wait_complete()
    cmd.program_open(path)
    cmd.wait_complete()
    wait_for(lambda: machine.poll().file == path, "the program loaded", 10)
    cmd.mode(lc.MODE_MANUAL)
    cmd.wait_complete()
    time.sleep(1)  # for the GUI to show it
    seen = {}

    def command(keys, test, what):
        wait_for(lambda: not op.state()["dclick"], "the double click released", 5)
        op.keys("1")
        op.keys(*keys)
        op.keys("d")
        seen[what] = within(test, what, 10)

    running = lambda: machine.poll().interp_state != lc.INTERP_IDLE
    command(["p"], lambda: running() and abs(machine.x()) > 0.2, "run")
    command(["p"], lambda: machine.poll().paused, "pause")
    paused_at = machine.x()
    command(["p"], lambda: not machine.poll().paused and abs(machine.x() - paused_at) > 0.2,
            "resume")
    command(["h"], lambda: machine.poll().interp_state == lc.INTERP_IDLE, "stop")
    s = machine.poll()
    seen["x_at_end"] = s.actual_position[0]
    return seen


CHECKS = [("wheel", check_wheel), ("feed", check_feed), ("continuous", check_continuous),
          ("zero", check_zero), ("program", check_program), ("power", check_power),
          ("estop", check_estop), ("loss", check_loss)]
# Played only where a run names them, first.
EXTRA_CHECKS = [("window_wheel", check_window_wheel)]


def play_checks(gui, op, machine, main, shown, result):
    """The run's checks, each result under its name or its failure under "failed"; the
    screenshot of ``shown`` after the one the run names (the continuous jog's end)."""
    run = RUNS[gui]
    result["failed"] = {}
    if run.get("own_signal"):
        try:
            own_signal_netted(gui)
        except Failed as exc:
            result["failed"]["gui_wheel"] = str(exc)
    for name, check in EXTRA_CHECKS + CHECKS:
        if name not in run.get("checks", [n for n, _ in CHECKS]):
            continue
        try:
            if name == "loss":
                result[name] = check(op, machine, result,
                                     lambda: messages_shown(gui, main, shown))
            elif name == "estop":
                result[name] = check(op, machine, result,
                                     lambda: messages_shown(gui, main, shown, "estop"))
            else:
                result[name] = check(op, machine, result)
        except Failed as exc:
            result["failed"][name] = str(exc)
        if name == run.get("screenshot_after", "continuous"):
            result["screenshots"] = [screenshot("%s-vpendant.png" % gui, shown)]
        if name == "wheel" and run.get("own_signal") and "gui_wheel" not in result["failed"]:
            try:
                result["gui_wheel"] = check_gui_signal(gui, machine, main)
            except Failed as exc:
                result["failed"]["gui_wheel"] = str(exc)
        elif name == "wheel" and run.get("own_wheel"):
            try:
                result["gui_wheel"] = check_gui_wheel(gui, machine, main)
            except Failed as exc:
                result["failed"]["gui_wheel"] = str(exc)


def play(gui, work, result):
    os.makedirs("/tmp/rtapi", exist_ok=True)
    os.chown("/tmp/rtapi", 65534, -1)
    env = dict(os.environ, HOME=HOME, DISPLAY=DISPLAY,
               RTAPI_UID="65534", RTAPI_FIFO_PATH="/tmp/rtapi/fifo",
               LUMTRA_VPENDANT_STATE=os.path.join(work, "state.json"),
               # These GUIs run as root here: trixie's QtDragon and QtPlasmaC embed
               # Qt's web engine, whose Chromium refuses root with its sandbox on.
               QTWEBENGINE_DISABLE_SANDBOX="1")
    # A user's LinuxCNC has its programs folder; Touchy's file chooser needs it, and
    # samples name it as ../../nc_files from their folder under configs.
    os.makedirs(os.path.join(HOME, "linuxcnc", "configs"))
    os.symlink(os.path.join(SAMPLES, "nc_files"), os.path.join(HOME, "linuxcnc", "nc_files"))
    ini = make_config(gui, os.path.join(HOME, "linuxcnc", "configs"))
    os.environ.update(env)
    log = open(os.path.join(work, "xvfb.log"), "w")
    xvfb = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "2400x1100x24", "-nolisten", "tcp"],
                            stdout=log, stderr=log)
    wait_for(lambda: os.path.exists("/tmp/.X11-unix/X" + DISPLAY[1:]), "Xvfb", 20)
    vlog = open(os.path.join(work, "vpendant.log"), "w")
    started = time.monotonic()
    vp = subprocess.Popen([VPENDANT, "linuxcnc", ini], stdin=subprocess.DEVNULL, stdout=vlog,
                          stderr=subprocess.STDOUT, cwd=os.path.dirname(ini))
    try:
        pendant = Pendant(env["LUMTRA_VPENDANT_STATE"])
        machine = Machine()
        wait_for(lambda: hal("lumtra.is-connected") == "TRUE", "lumtra on the pendant", 60)
        main = gui_window(gui, pendant)
        g = geometry(main)
        x("windowmove", pendant.id, str(g["X"] + g["WIDTH"] + 8), "0")
        result["gui_window"] = [x("getwindowname", main), g]
        shown = [main, pendant.id]
        if RUNS[gui].get("own_wheel"):
            # Under the GUI where it opened (no window manager): below the pendant.
            panel = window(RUNS[gui]["own_wheel"][0])
            p = geometry(pendant.id)
            x("windowmove", panel, str(p["X"]), str(p["Y"] + p["HEIGHT"] + 8))
            shown.append(panel)
        result["started_s"] = round(time.monotonic() - started, 1)
        result["windows"] = [n for _, n in visible_windows()]
        # As LinuxCNC comes up, before anything here touches the machine.
        result["at_start"] = {"state": machine.poll().task_state, "estop": machine.lc.STATE_ESTOP}
        base = RUNS[gui].get("base", gui)
        if base in PREPARE:
            PREPARE[base][1]()
        machine.ready()
        op = Operator(pendant)
        play_checks(gui, op, machine, main, shown, result)
        result["windows_at_end"] = [n for _, n in visible_windows()]
        result["vpendant_alive"] = vp.poll() is None
        op.close()
        result["vpendant_status"] = vp.wait(60)
        # What LinuxCNC's cleanup unloads may take a moment to go.
        within(lambda: not running(PROCESSES), "every LinuxCNC program to end", 10)
        result["left_running"] = running(PROCESSES)
    except (Failed, subprocess.TimeoutExpired) as exc:
        result["error"] = str(exc)
        result["estop_pins"] = subprocess.run(
            ["halcmd", "show", "pin", "estop"], capture_output=True, text=True,
            timeout=10).stdout[-3000:]
        try:
            result["screenshots"] = [screenshot("%s-vpendant-failed.png" % gui)]
            result["windows"] = [n for _, n in visible_windows()]
        except (subprocess.SubprocessError, OSError, Failed):
            pass
    finally:
        if vp.poll() is None:
            vp.terminate()
            try:
                vp.wait(30)
            except subprocess.TimeoutExpired:
                vp.kill()
        xvfb.terminate()
        vlog.close()
        with open(os.path.join(work, "vpendant.log"), errors="replace") as f:
            result["log"] = f.read()[-20000:]


def inner(gui, work):
    result = {}
    try:
        play(gui, work, result)
    except Exception as exc:  # the JSON must come out whatever broke
        result["error"] = "%s: %s" % (type(exc).__name__, exc)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--inner"]:
        sys.exit(inner(sys.argv[2], sys.argv[3]))
    if len(sys.argv) != 6 or sys.argv[1] not in RUNS:
        sys.exit("usage: gui_with_vpendant.py {%s} WORK ARTIFACTS LUMTRA MODULE" % ",".join(RUNS))
    sys.exit(outer(*sys.argv[1:]))
