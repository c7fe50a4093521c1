"""lumtra-vpendant with each of LinuxCNC's GUIs on that GUI's own sample machine, under Xvfb.

Each sample configuration is wired with the INI lines of the README alone
(HALFILE = lumtra.tcl, POSTGUI_HALFILE = the installed lumtra-postgui.tcl), the
files where the package installs them, and started as a user would:
`lumtra-vpendant linuxcnc INI`. gui_with_vpendant.py plays the operator on the
pendant window and reads the machine back; one run per GUI, each in namespaces
of its own, so that they run side by side (pytest -n). The screenshots of the
GUI beside the pendant window are left in build/artifacts/vpendant/
(LUMTRA_ARTIFACTS overrides).

Run as root: /usr/bin/python3 -m pytest -n 6 tools/sim/tests/test_vpendant_guis.py
"""

import json
import os
import shutil
import subprocess
import sys

import pytest

TESTS = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(TESTS)))
DRIVER = os.path.join(TESTS, "gui_with_vpendant.py")
sys.path.insert(0, TESTS)
from gui_with_vpendant import COPY_SAYS, GUIS, VARIANTS  # noqa: E402

LUMTRA_BIN = os.environ.get("LUMTRA_BIN", os.path.join(
    os.environ.get("LUMTRA_BUILD", os.path.join(REPO, "build")), "lumtra"))
GUARD = os.environ.get("LUMTRA_GUARD", os.path.join(os.path.dirname(LUMTRA_BIN), "rt",
                                                    "lumtra_guard.so"))
ARTIFACTS = os.environ.get("LUMTRA_ARTIFACTS", os.path.join(REPO, "build", "artifacts",
                                                            "vpendant"))
PNG = b"\x89PNG\r\n\x1a\n"
# The program each GUI runs as; its Python modules come with linuxcnc-uspace's
# recommendations, which scripts/setup installs.
PROGRAMS = {"axis": "axis", "gmoccapy": "gmoccapy", "qtdragon": "qtvcp", "touchy": "touchy",
            "gscreen": "gscreen", "qtplasmac": "qtvcp"}
PROGRAMS.update({name: PROGRAMS[v["base"]] for name, v in VARIANTS.items()})

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the namespaces and mounts need root")


def run(gui, tmp_path):
    for program in ("Xvfb", "xdotool", "/usr/bin/import", PROGRAMS[gui]):
        assert shutil.which(program), "%s is missing: scripts/setup installs it" % program
    for path in (LUMTRA_BIN, GUARD):
        if not os.path.exists(path):
            pytest.skip("no %s: build first" % path)
    done = subprocess.run([DRIVER, gui, str(tmp_path), ARTIFACTS, LUMTRA_BIN, GUARD],
                          capture_output=True, text=True, timeout=450)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


@pytest.mark.parametrize("gui", sorted(GUIS))
def test_the_pendant_drives_the_machine_beside_the_gui(gui, tmp_path):
    r = run(gui, tmp_path)
    log = r.get("log", "")
    assert "error" not in r, "%s\n%s" % (r["error"], log[-6000:])
    assert r["failed"] == {}, r["failed"]
    # LinuxCNC started with nothing but the GUI and the pendant: no error window.
    for name in r["windows"] + r["windows_at_end"]:
        assert "error" not in name.lower(), r["windows"]
    assert "lumtra virtual pendant" in r["windows"]
    # The installed wiring was found, and what the linuxcnc script prints reached
    # lumtra-vpendant's output.
    assert "found /usr/share/linuxcnc/hallib/lumtra.tcl" in log.replace("Found file(lib): ",
                                                                          "found "), log[-6000:]

    # What the wiring says it did with the GUI's own pins.
    for line in GUIS[gui].get("said", []):
        assert line in log, log[-6000:]

    scale = r["scale"]
    assert scale == pytest.approx(GUIS[gui]["scale"])
    wheel = r["wheel"]
    assert wheel["after_three"] - wheel["before"] == pytest.approx(3 * scale, abs=1e-6), wheel
    assert wheel["after_one_back"] - wheel["before"] == pytest.approx(2 * scale, abs=1e-6), wheel

    if "own_wheel" in GUIS[gui]:
        # The GUI's own wheel (on the same pins) moves X by its own counts and step.
        own = r["gui_wheel"]
        assert own["counts"] != 0 and own["step"] > 0 and own["step"] != scale, own
        assert own["after"] - own["before"] == pytest.approx(own["counts"] * own["step"],
                                                             abs=1e-6), own

    feed = r["feed"]
    assert feed["after_five_down"] == pytest.approx(feed["start"] - 0.05, abs=1e-9), feed
    assert feed["after_two_up"] == pytest.approx(feed["start"] - 0.03, abs=1e-9), feed

    jog = r["continuous"]
    assert jog["moved"] and jog["stopped"] - jog["start"] > 0.05, jog
    assert jog["later"] == pytest.approx(jog["stopped"], abs=1e-9), jog

    zero = r["zero"]
    assert zero["attempts"] <= GUIS[gui].get("zero_clicks", 1), zero
    assert abs(zero["relative_before"]) > 0.01, zero
    assert zero["relative_after"] == pytest.approx(0, abs=1e-6), zero
    assert zero["g5x_x"] == pytest.approx(zero["x"], abs=1e-6), zero

    # The program page runs, pauses and resumes a program; the stop page stops it.
    program = r["program"]
    assert [c for c in ("run", "pause", "resume", "stop") if not program[c]] == [], program

    power = r["power"]
    assert (power["after_one"], power["after_two"]) == (power["off"], power["on"]), power
    # The pendant's e-stop: LinuxCNC in e-stop and motion off, held through the GUI's
    # reset (the screenshot shows the GUI in e-stop); let go, reset and on again.
    estop = r["estop"]
    assert (estop["tripped"], estop["held"], estop["released"]) == (estop["estop"], estop["estop"],
                                                                     estop["reset"]), estop
    assert estop["motion_enabled"] == "FALSE" and estop["on"], estop
    with open(estop["screenshot"], "rb") as f:
        assert f.read(8) == PNG

    # lumtra stopped: the guard told the GUI (the screenshot shows it), and the pendant
    # worked again once lumtra went on.
    loss = r["loss"]
    assert loss["lost"] and loss["back"], loss
    with open(loss["screenshot"], "rb") as f:
        assert f.read(8) == PNG

    # Closing the pendant window ended LinuxCNC cleanly.
    assert r["vpendant_status"] == 0, log[-6000:]
    assert r["left_running"] == []
    (path,) = r["screenshots"]
    with open(path, "rb") as f:
        assert f.read(8) == PNG


def started_and_ended_cleanly(r):
    log = r.get("log", "")
    assert "error" not in r, "%s\n%s" % (r["error"], log[-6000:])
    assert r["failed"] == {}, r["failed"]
    for name in r["windows"] + r["windows_at_end"]:
        assert "error" not in name.lower(), r["windows"]
    assert r["vpendant_status"] == 0, log[-6000:]
    assert r["left_running"] == []
    return log


def test_listed_before_the_gui_s_own_post_gui_file_it_says_so_and_linuxcnc_starts(tmp_path):
    r = run("touchy-postgui-first", tmp_path)
    log = started_and_ended_cleanly(r)
    assert "wires the jog pins of axis.x, axis.y, axis.z, joint.0, joint.1, joint.2: the " \
        "pendant's wheel does not reach them; list this file last" in log, log[-6000:]
    # Touchy's wheel has the pins; the pendant's does not move X.
    wheel, own = r["wheel"], r["gui_wheel"]
    assert wheel["after_three"] == pytest.approx(wheel["before"], abs=1e-9), wheel
    assert own["counts"] != 0
    assert own["after"] - own["before"] == pytest.approx(own["counts"] * own["step"], abs=1e-6)


def test_qtplasmac_s_own_e_stop_type_0_still_takes_the_pendants_e_stop(tmp_path):
    r = run("qtplasmac-estop-type-0", tmp_path)
    started_and_ended_cleanly(r)
    estop = r["estop"]
    # Nothing loops iocontrol.0.user-enable-out back, so halui's e-stop would only switch
    # the machine off; lumtra_guard opens the sample's chain (estop_not into
    # emc-enable-in) itself, and LinuxCNC is in e-stop until the button is let go.
    assert (estop["tripped"], estop["held"], estop["released"]) == (estop["estop"], estop["estop"],
                                                                     estop["reset"]), estop


def test_copies_beside_the_ini_win_over_the_installed_files(tmp_path):
    r = run("axis-copies-beside", tmp_path)
    log = started_and_ended_cleanly(r)
    assert "Found file(REL): ./lumtra.tcl" in log, log[-6000:]
    # Each copy ran, and only once: the installed post-GUI file handed over to it.
    for name in ("lumtra.tcl", "lumtra-postgui.tcl"):
        assert log.count(COPY_SAYS % name) == 1, log[-6000:]
    wheel = r["wheel"]
    assert wheel["after_three"] - wheel["before"] == pytest.approx(3 * r["scale"], abs=1e-6)


def test_without_lumtra_wheel_touchy_starts_and_keeps_its_own_wheel(tmp_path):
    r = run("touchy-no-wheel", tmp_path)
    log = started_and_ended_cleanly(r)
    assert "lumtra.tcl: cannot load lumtra_wheel" in log, log[-6000:]
    assert "the pendant's wheel leaves axis.x, joint.0, axis.y, joint.1, axis.z, joint.2 to the " \
        "configuration's" in log, log[-6000:]
    # As it says: Touchy's wheel has the pins, the pendant's does not move X.
    wheel, own = r["wheel"], r["gui_wheel"]
    assert wheel["after_three"] == pytest.approx(wheel["before"], abs=1e-9), wheel
    assert own["counts"] != 0
    assert own["after"] - own["before"] == pytest.approx(own["counts"] * own["step"], abs=1e-6)


def test_touchy_ngcgui_keeps_its_simulated_wheel_beside_the_pendant_s(tmp_path):
    r = run("touchy-ngcgui", tmp_path)
    log = started_and_ended_cleanly(r)
    for line in VARIANTS["touchy-ngcgui"]["said"]:
        assert line in log, log[-6000:]
    wheel, own = r["wheel"], r["gui_wheel"]
    assert wheel["after_three"] - wheel["before"] == pytest.approx(3 * r["scale"], abs=1e-6), wheel
    assert wheel["after_one_back"] - wheel["before"] == pytest.approx(2 * r["scale"], abs=1e-6), wheel
    assert own["step"] > 0 and own["step"] != r["scale"], own
    assert own["after"] - own["before"] == pytest.approx(own["counts"] * own["step"], abs=1e-6), own
