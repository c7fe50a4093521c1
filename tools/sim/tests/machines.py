"""Simulated machines of several kinds, for the pendant's INI-driven wiring
(examples/lumtra.tcl). Each entry of MACHINES says what the machine is; write()
turns it into an INI file and a machine HAL file that replace those of
tools/sim/config (run-sim --config DIR), and expected() into what the pendant
should find on it.
"""

import json
import os
import re
import shutil

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__)))))

PENDANT_AXES = "XYZA"
# What lumtra.tcl gives a machine that sets no step sizes of its own.
METRIC_STEPS = [0.001, 0.01, 0.1, 1.0, 0, 0, 0, 0, 0]
INCH_STEPS = [0.0001, 0.001, 0.01, 0.1, 0, 0, 0, 0, 0]
ZERO = "G10 L20 P0 %s0"

# joints: one (axis letter, home sequence) per joint, in joint order; kins: the
# [KINS]KINEMATICS line; mdi: the [HALUI]MDI_COMMAND lines; lumtra: lines of the
# [LUMTRA] section; hal: more lines of the machine's own HAL file; steps: the
# step sizes the pendant should end up with; missing: MDI commands the wiring
# should ask for; taken: inputs the machine's HAL drives itself, with the signal;
# said: other messages the wiring should give. The joints of an axis are the
# machine's joints named by its letter in the kinematics' order, with trivkins only.
MACHINES = {
    # The README's wiring section as it stands, files copied next to the INI.
    "xyz-readme": dict(
        coordinates="X Y Z", kins="trivkins coordinates=xyz", units="mm",
        joints=[("X", 1), ("Y", 1), ("Z", 0)], readme=True, lumtra=[], steps=METRIC_STEPS),
    "xyz-mill": dict(
        coordinates="X Y Z", kins="trivkins coordinates=xyz", units="mm",
        joints=[("X", 1), ("Y", 1), ("Z", 0)],
        mdi=["G90 G0 X0 Y0", ZERO % "Z", ZERO % "Y", ZERO % "X"],
        lumtra=["STEPSIZES = 0.005, 0.05 0.5"],
        steps=[0.005, 0.05, 0.5, 0, 0, 0, 0, 0, 0]),
    # Read twice, as LinuxCNC does with [HAL]TWOPASS: the loadrt lines of every HAL
    # file first, all the rest then, with a Tcl file run inside a procedure.
    "xyza-mill": dict(
        coordinates="X Y Z A", kins="trivkins", units="mm", twopass=True,
        joints=[("X", 1), ("Y", 1), ("Z", 0), ("A", 1)],
        mdi=[ZERO % "X", ZERO % "Y", ZERO % "Z", ZERO % "A", "G90 G0 X0 Y0"],
        lumtra=["STEPSIZE_2 = 0.02", "STEPSIZE_5 = 5"],
        steps=[0.001, 0.02, 0.1, 1.0, 5, 0, 0, 0, 0]),
    # Both Y joints home together (a negative sequence): LinuxCNC jogs them as one
    # axis in teleop and refuses to jog either alone before homing.
    "xyyz-gantry": dict(
        coordinates="X Y Y Z", kins="trivkins coordinates=xyyz kinstype=BOTH", units="inch",
        joints=[("X", 1), ("Y", -2), ("Y", -2), ("Z", 0)],
        mdi=[ZERO % "X", ZERO % "Y", ZERO % "Z", "G90 G0 X0 Y0"],
        lumtra=[], steps=INCH_STEPS),
    # A gantry whose Y joints home one by one: before homing the wheel jogs both
    # together, by the same counts.
    "xyyz-gantry-free": dict(
        coordinates="X Y Y Z", kins="trivkins coordinates=xyyz kinstype=BOTH", units="mm",
        joints=[("X", 1), ("Y", 2), ("Y", 2), ("Z", 0)],
        mdi=[ZERO % "X", ZERO % "Y", ZERO % "Z", "G90 G0 X0 Y0"],
        lumtra=[], steps=METRIC_STEPS),
    # Kinematics whose joints are not axes: the wheel jogs in teleop only.
    "xyz-corexy": dict(
        coordinates="X Y Z", kins="corexykins", units="mm",
        joints=[("X", 1), ("Y", 1), ("Z", 0)],
        mdi=[ZERO % "X", ZERO % "Y", ZERO % "Z", "G90 G0 X0 Y0"],
        lumtra=[], steps=METRIC_STEPS, said=["kinematics corexykins: joints are not axes"]),
    # One step size: the pendant starts on slot 2, where the wiring puts it.
    "xz-lathe": dict(
        coordinates="X Z", kins="trivkins coordinates=xz", units="mm",
        joints=[("X", 1), ("Z", 0)],
        mdi=[ZERO % "Z", ZERO % "X"],
        lumtra=["STEPSIZES = 0.05"], steps=[0, 0.05, 0, 0, 0, 0, 0, 0, 0], missing=["G90 G0 X0 Z0"],
        said=["lumtra.tcl: the pendant starts on step-size slot 2, which [LUMTRA] leaves empty: slot 1's 0.05 "
              "moves there"]),
    # A configuration with comp and mux2 of its own, which lumtra.tcl must not load
    # again, motion.current-vel already on a signal of its own, two MDI commands
    # before the pendant's, written in its own style, and halui's program pause kept
    # for a button of its own, which the pendant must leave alone.
    "xyz-own-hal": dict(
        coordinates="X Y Z", kins="trivkins coordinates=xyz", units="mm",
        joints=[("X", 1), ("Y", 1), ("Z", 0)],
        mdi=["G92.1", "M5", "g10 l20 p0 x0", "G10  L20 P0 Y0", "G10L20P0Z0", "g90 g0 x0 y0"],
        lumtra=[], steps=METRIC_STEPS,
        hal=["loadrt comp names=own-moving",
             "loadrt mux2 count=1",
             "addf own-moving servo-thread",
             "addf mux2.0 servo-thread",
             "setp own-moving.in0 0.001",
             "net own-speed motion.current-vel => own-moving.in1 mux2.0.in1",
             "net own-select own-moving.out => mux2.0.sel",
             "net own-pause-button halui.program.pause"],
        taken={"halui.program.pause": "own-pause-button"}),
}

VELOCITY = {"X": 25.0, "Y": 20.0, "Z": 15.0, "A": 90.0}
LIMITS = {"X": (-200, 200), "Y": (-200, 200), "Z": (-100, 100), "A": (-99999, 99999)}


def readme_sections():
    """{section: [lines]} of the INI block in the README's wiring section."""
    with open(os.path.join(REPO, "README.md")) as f:
        text = f.read()
    block = re.search(r"^## Wiring it to a machine$.*?^```ini\n(.*?)^```$", text, re.M | re.S).group(1)
    sections, current = {}, None
    for line in block.splitlines():
        line = line.strip()
        if line.startswith("["):
            current = sections.setdefault(line.strip("[]"), [])
        elif line and not line.startswith("#"):
            current.append(line)
    return sections


def expected(name):
    """What the pendant should find on the machine: JSON for pendant_in_sim.py --machine."""
    m = MACHINES[name]
    present = [a for a in PENDANT_AXES if a in m["coordinates"].split()]
    joints = {}
    if m["kins"].split()[0] == "trivkins":
        for j, (axis, _) in enumerate(m["joints"]):
            joints.setdefault(axis, []).append(j)
    # Before homing the wheel may jog an axis's joints when none of them homes
    # synchronized (a negative sequence); a gantry's then move together.
    free = {a: js for a, js in joints.items() if all(m["joints"][j][1] >= 0 for j in js)}
    return dict(axes=present, joints={a: joints[a] for a in present if a in joints}, njoints=len(m["joints"]),
                free=free, steps=m["steps"], said=m.get("said", []),
                velocity={a: VELOCITY[a] for a in present}, missing=m.get("missing", []),
                taken=m.get("taken", {}))


def write(name, directory, m=None):
    """m: a machine of the same form not in MACHINES, named name; its optional
    velocity, acceleration and limits ({letter: value}) replace the defaults."""
    m = m or MACHINES[name]
    velocity = dict(VELOCITY, **m.get("velocity", {}))
    acceleration = dict({a: 500 for a in VELOCITY}, **m.get("acceleration", {}))
    limits = dict(LIMITS, **m.get("limits", {}))
    os.makedirs(directory, exist_ok=True)
    letters = sorted(set(m["coordinates"].split()), key="XYZABCUVW".index)
    lines = [
        "[EMC]", "VERSION = 1.1", "MACHINE = lumtra-%s" % name, "",
        "[DISPLAY]", "DISPLAY = @SIM_DIR@/headless-ui", "CYCLE_TIME = 0.100",
        "POSITION_OFFSET = RELATIVE", "POSITION_FEEDBACK = ACTUAL", "MAX_FEED_OVERRIDE = 1.2",
        "PROGRAM_PREFIX = @SIM_DIR@", "",
        "[TASK]", "TASK = milltask", "CYCLE_TIME = 0.001", "",
        "[RS274NGC]", "PARAMETER_FILE = sim.var", "",
        "[EMCMOT]", "EMCMOT = motmod", "COMM_TIMEOUT = 1.0", "SERVO_PERIOD = 1000000", "",
    ]
    machine_hal = "machine.hal"
    if m.get("readme"):
        readme = readme_sections()
        # The README names the installed post-GUI file by its full path; here the
        # copy beside the INI stands in for it (test_vpendant_guis.py runs the
        # installed files).
        hal = [re.sub(r"=\s*/usr/share/linuxcnc/hallib/", "= ", line) for line in readme["HAL"]]
        lines += ["[HAL]", *hal, "", "[HALUI]", *readme["HALUI"], ""]
        # run-sim adds its own pendant files only after a "HALFILE = machine.hal".
        machine_hal = "your-machine.hal"
        for f in ("lumtra.tcl", "lumtra-postgui.tcl"):
            shutil.copy(os.path.join(REPO, "examples", f), directory)
    else:
        lines += ["[HAL]", "HALUI = halui", *(["TWOPASS = on"] if m.get("twopass") else []),
                  "HALFILE = machine.hal", "",
                  "[HALUI]", *("MDI_COMMAND = " + c for c in m["mdi"]), ""]
    if m["lumtra"]:
        lines += ["[LUMTRA]", *m["lumtra"], ""]
    lines += [
        "[KINS]", "KINEMATICS = " + m["kins"], "JOINTS = %d" % len(m["joints"]), "",
        "[TRAJ]", "COORDINATES = " + m["coordinates"], "LINEAR_UNITS = " + m["units"],
        "ANGULAR_UNITS = degree", "DEFAULT_LINEAR_VELOCITY = 10", "MAX_LINEAR_VELOCITY = 50",
        "DEFAULT_LINEAR_ACCELERATION = 500", "MAX_LINEAR_ACCELERATION = 500",
        "POSITION_FILE = position.txt", "",
        "[EMCIO]", "EMCIO = io", "CYCLE_TIME = 0.100", "TOOL_TABLE = sim.tbl", "",
    ]
    for axis in letters:
        lo, hi = limits[axis]
        lines += ["[AXIS_%s]" % axis, "MAX_VELOCITY = %g" % velocity[axis],
                  "MAX_ACCELERATION = %g" % acceleration[axis],
                  "MIN_LIMIT = %g" % lo, "MAX_LIMIT = %g" % hi, ""]
    # HOME_SEARCH_VEL = 0 homes a joint where it stands, in one servo period.
    for j, (axis, sequence) in enumerate(m["joints"]):
        lo, hi = limits[axis]
        lines += ["[JOINT_%d]" % j, "TYPE = %s" % ("ANGULAR" if axis in "ABC" else "LINEAR"),
                  "MAX_VELOCITY = %g" % velocity[axis], "MAX_ACCELERATION = %g" % acceleration[axis],
                  "MIN_LIMIT = %g" % lo, "MAX_LIMIT = %g" % hi, "HOME = 0", "HOME_OFFSET = 0",
                  "HOME_SEARCH_VEL = 0", "HOME_LATCH_VEL = 0", "HOME_SEQUENCE = %d" % sequence, ""]
    with open(os.path.join(directory, "lumtra-sim.ini"), "w") as f:
        f.write("\n".join(lines))

    hal = [
        "loadrt [KINS]KINEMATICS",
        "loadrt [EMCMOT]EMCMOT servo_period_nsec=[EMCMOT]SERVO_PERIOD num_joints=[KINS]JOINTS",
        "addf motion-command-handler servo-thread",
        "addf motion-controller servo-thread",
        "net estop-loop iocontrol.0.user-enable-out iocontrol.0.emc-enable-in",
        "net tool-prep-loop iocontrol.0.tool-prepare iocontrol.0.tool-prepared",
        "net tool-change-loop iocontrol.0.tool-change iocontrol.0.tool-changed",
    ]
    hal += ["net j%d-pos joint.%d.motor-pos-cmd => joint.%d.motor-pos-fb" % (j, j, j)
            for j in range(len(m["joints"]))]
    hal += m.get("hal", [])
    with open(os.path.join(directory, machine_hal), "w") as f:
        f.write("\n".join(hal) + "\n")
    return json.dumps(expected(name)) if name in MACHINES else None
