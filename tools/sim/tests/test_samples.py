"""The INI-driven wiring (examples/lumtra.tcl, lumtra-postgui.tcl) on LinuxCNC's own
sample configurations that wire the jog pins themselves, started headless by
run-sim as the README wires them (samples.py): LinuxCNC starts, and after homing,
in teleop, the pendant's wheel (lumtra-pins-standin playing lumtra's outputs)
jogs each axis by its detents times its step and moves no other; where the
configuration's own wheel has a signal that something writes (sim_pin), that
wheel jogs too, by its own step. One LinuxCNC start per sample; xdist spreads them.
tools/sample-sweep runs the wiring on every sample configuration, by hand.

Run as root: /usr/bin/python3 -m pytest tools/sim/tests/test_samples.py
"""

import json
import os
import shutil
import subprocess

import pytest

import samples

TESTS = os.path.dirname(os.path.realpath(__file__))
SIM = os.path.dirname(TESTS)
REPO = os.path.dirname(os.path.dirname(SIM))
RUN_SIM = os.path.join(SIM, "run-sim")
STANDIN = os.path.join(SIM, "lumtra-pins-standin")
CHECKS = os.path.join(TESTS, "sample_checks.py")
START_LOG = os.path.join(TESTS, "start_log.py")
BUILD = os.environ.get("LUMTRA_BUILD_DIR", os.environ.get("LUMTRA_BUILD", os.path.join(REPO, "build")))
MODULES = [os.path.join(BUILD, "rt", name) for name in ("lumtra_guard.so", "lumtra_wheel.so", "lumtra_follow.so")]

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="run-sim needs root"),
    pytest.mark.skipif(shutil.which("linuxcnc") is None, reason="LinuxCNC is not installed"),
]
XVFB = pytest.mark.skipif(shutil.which("xvfb-run") is None, reason="no xvfb-run (Debian package xvfb)")

# sample INI: the turns (wheel, axis, detents) and each one's step, lines the
# wiring must print, lines added to the sample's [HAL] section and at its end.
SAMPLES = {
    # A wheel of the machine's own that the wiring cannot see (here HALCMD lines
    # after the fact stand in for one), shared by hand as the README says.
    "sim/axis/axis_mm.ini": dict(
        hal=["HALCMD = net own-wheel lumtra-wheel-axis-x.gui.counts",
             "HALCMD = setp lumtra-wheel-axis-x.gui.enable 1",
             "HALCMD = setp lumtra-wheel-axis-x.gui.scale 0.5"],
        # And a second [HALUI] section, which halui does not read.
        append=["[LUMTRA]", "SHARED_WHEELS = axis.x joint.0", "GO_TO_ZERO = G53 G0 X1",
                "[HALUI]", "MDI_COMMAND = G53 G0 X1"],
        turns=[("pendant", "X", 50, 0.01), ("own-wheel", "X", 3, 0.5), ("pendant", "Y", -30, 0.01),
               ("pendant", "X", -20, 0.01)],
        said=["lumtra.tcl: a lumtra_wheel in front of axis.x ([LUMTRA]SHARED_WHEELS), joint.0 "
              "([LUMTRA]SHARED_WHEELS)",
              "lumtra.tcl: the pendant's go to zero does nothing: halui has no halui.mdi-command-04, it reads "
              "the MDI_COMMAND lines of the first [HALUI] section only"]),
    # [HAL]HALCMD sets the jog enables and scales after the HALFILEs, and halui's jog
    # speeds; linear delta kinematics: teleop only.
    "sim/axis/ldelta_demo.ini": dict(
        turns=[("pendant", "X", 50, 0.01), ("pendant", "Y", -30, 0.01), ("pendant", "Z", 20, 0.01)],
        said=["lumtra.tcl: a lumtra_wheel in front of axis.x ([HAL]HALCMD sets axis.x.jog-enable)",
              "lumtra.tcl: the continuous jog speed: [HAL]HALCMD sets halui.axis.jog-speed, left to it",
              "lumtra-postgui.tcl: axis.z: the pendant's wheel jogs it; the configuration's jog-enable TRUE, "
              "jog-scale 2 stand while it rests",
              "lumtra.tcl: the APP sim_pin sets axis.x.jog-counts, which the pendant's wheel drives: "
              "name lumtra-wheel-axis-x.gui.counts there instead"]),
    # Its own jog signals, moved by sim_pin, a jog:enable and jog:scale set once, and
    # velocity mode; X on two joints (joints 0 and 3).
    "sim/axis/ja_tests/xyzx_mpg/xyzx.ini": dict(
        turns=[("pendant", "X", 50, 0.01), ("jog:x-0", "X", 3, 1.0), ("pendant", "Y", -30, 0.01),
               ("jog:y-1", "Y", 2, 1.0), ("pendant", "Z", 20, 0.01), ("jog:z-2", "Z", -4, 1.0)],
        said=["lumtra.tcl: a lumtra_wheel in front of axis.x (signal jog:x-0 of the configuration drives "
              "axis.x.jog-counts)",
              "lumtra.tcl: nothing writes the configuration's signals on axis.x.jog-vel-mode (jog:vmode)",
              "lumtra-postgui.tcl: axis.x: the pendant's wheel and the configuration's (jog:x-0, jog:enable, "
              "jog:scale) both jog it"]),
}


@pytest.mark.parametrize("ini", sorted(SAMPLES))
def test_sample_starts_and_both_wheels_jog(ini, tmp_path):
    for path in MODULES:
        if not os.path.exists(path):
            pytest.skip("not built: " + path)
    case = SAMPLES[ini]
    config = tmp_path / "config"
    samples.prepare(ini, str(config), os.path.join(REPO, "examples"), case.get("hal", []))
    if case.get("append"):
        with open(config / samples.INI, "a") as f:
            f.write("\n" + "\n".join(case["append"]) + "\n")
    turns = json.dumps([t[:3] for t in case["turns"]])
    modules = [a for m in MODULES for a in ("--module", m)]
    # An X server of the run's own: a sample's vismach model (ldelta's lineardelta) says it
    # is ready and then opens its window; without a display it dies there, and whether
    # halcmd's loadusr -W saw it ready first is a race that a busy machine loses.
    r = subprocess.run([RUN_SIM, "--lumtra", STANDIN, "--config", str(config), *modules,
                        "--launcher", "xvfb-run -a", "--",
                        "sh", "-c", '/usr/bin/python3 "$0" "$1"; echo; cat "$LUMTRA_SIM_LOG"', CHECKS, turns],
                       capture_output=True, text=True, timeout=180)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    result, log = r.stdout.split("\n", 1)
    moves = json.loads(result)
    assert "error" not in moves, moves
    for (wheel, axis, detents, step), move in zip(case["turns"], moves):
        wanted = {a: (detents * step if a == axis else 0) for a in move["moved"]}
        assert move["moved"] == pytest.approx(wanted, abs=1e-4), move
    for line in case["said"]:
        assert line in log, log[-6000:]


# Started as they come and wired, LinuxCNC's output holds no complaint with the wiring
# that it does not hold without: Touchy's ngcgui samples, whose APP hwsim.sh nets Touchy's
# wheel to the jog pins after a delay (DELAY = 5), and a gladevcp panel that an APP script
# starts, whose HAL file (-H probe.hal) nets a pin the wiring links too; an X server of the
# run's own, so that the panels and programs come up. tools/sample-sweep checks the same on
# every sample, by hand.
# sample: what its APPs do last, which start_log.py waits for: hwsim.sh starts sim_pin
# after its halcmd lines, gladevcp's probe.hal links probe.probebox.
QUIET = {"sim/touchy/ngcgui/pyngcgui_touchy.ini": ["running:sim_pin"],
         "sim/touchy/ngcgui/pyngcgui_touchy_lathe.ini": ["running:sim_pin"],
         "sim/touchy/ngcgui/pyngcgui_touchy_moveoff.ini": ["running:sim_pin"],
         "sim/axis/gladevcp/probe.ini": ["linked:probe.probebox"]}
@XVFB
@pytest.mark.parametrize("ini", sorted(QUIET))
def test_the_wiring_adds_no_complaint_to_the_start(ini, tmp_path):
    for path in MODULES:
        if not os.path.exists(path):
            pytest.skip("not built: " + path)
    modules = [a for m in MODULES for a in ("--module", m)]
    logs = {}
    for wired in (False, True):
        config = tmp_path / ("wired" if wired else "as-it-comes")
        samples.prepare(ini, str(config), os.path.join(REPO, "examples") if wired else None)
        pendant = ["--lumtra", STANDIN, *modules] if wired else ["--no-pendant"]
        r = subprocess.run([RUN_SIM, *pendant, "--config", str(config), "--launcher", "xvfb-run -a", "--",
                            "/usr/bin/python3", START_LOG, *QUIET[ini]],
                           capture_output=True, text=True, timeout=180)
        assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
        logs[wired] = r.stdout
    added = samples.complaints(logs[True]) - samples.complaints(logs[False])
    assert not added, logs[True][-6000:]
