"""lumtra-vpendant with LinuxCNC's own AXIS and its sim/axis mm mill, under Xvfb.

The sample configuration is wired with examples/lumtra.tcl and
lumtra-postgui.tcl as the README says and started as a user would:
`lumtra-vpendant linuxcnc axis_mm.ini`. The pendant window's wheel is turned
with X events (keys, the scroll wheel over it); the machine's X is read back
through linuxcnc.stat and the window's display from its state file. The
screenshot of the window beside AXIS is left in build/artifacts/vpendant/
(LUMTRA_ARTIFACTS overrides).

Run as root: /usr/bin/python3 -m pytest tools/sim/tests/test_vpendant_axis.py
"""

import json
import os
import shutil
import subprocess

import pytest

TESTS = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(TESTS)))
DRIVER = os.path.join(TESTS, "axis_with_vpendant.py")
LUMTRA_BIN = os.environ.get("LUMTRA_BIN", os.path.join(
    os.environ.get("LUMTRA_BUILD", os.path.join(REPO, "build")), "lumtra"))
GUARD = os.environ.get("LUMTRA_GUARD", os.path.join(os.path.dirname(LUMTRA_BIN), "rt",
                                                    "lumtra_guard.so"))
ARTIFACTS = os.environ.get("LUMTRA_ARTIFACTS", os.path.join(REPO, "build", "artifacts",
                                                            "vpendant"))
PNG = b"\x89PNG\r\n\x1a\n"

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="the namespaces and mounts need root"),
    pytest.mark.skipif(shutil.which("axis") is None, reason="LinuxCNC's AXIS is not installed"),
]


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    for program in ("Xvfb", "xdotool", "/usr/bin/import"):
        assert shutil.which(program), "%s is missing: scripts/setup installs it" % program
    for path in (LUMTRA_BIN, GUARD):
        if not os.path.exists(path):
            pytest.skip("no %s: build first" % path)
    work = tmp_path_factory.mktemp("axis")
    done = subprocess.run([DRIVER, str(work), ARTIFACTS, LUMTRA_BIN, GUARD],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout.splitlines()[-1])
    assert "error" not in result, "%s\n%s" % (result["error"], result.get("log", ""))
    return result


def test_the_window_appears_and_lumtra_finds_the_virtual_pendant(run):
    assert run["window"]
    assert run["started_s"] < 60


def test_each_turn_of_the_window_s_wheel_moves_x_by_its_detents(run):
    scale = run["scale"]
    assert scale > 0
    wheel = 0
    for step in run["steps"]:
        wheel += step["detents"]
        moved = step["x_after"] - step["x_before"]
        assert moved == pytest.approx(step["detents"] * scale, abs=1e-6), step
        assert step["wheel"] == wheel, step
    assert run["steps"][-1]["x_after"] == pytest.approx(wheel * scale, abs=1e-6)


def test_the_display_shows_the_new_position_and_blinks_the_axis_letter(run):
    for step in run["steps"]:
        shown = step["display"]
        # Both phases of the half-second clock, each with the machine's relative X.
        assert set(shown) == {"true", "false"}, step
        for line in shown.values():
            assert len(line) == 16 and line.endswith(step["relative"]), step
        assert shown["true"][0] == "X" and shown["false"][0] == " ", step
    last = run["steps"][-1]
    assert last["relative"] == "%+8.4f" % last["x_after"]


def test_q_ends_linuxcnc_cleanly_and_the_screenshot_is_written(run):
    assert run["vpendant_status"] == 0
    assert run["left_running"] == []
    (path,) = run["screenshots"]
    with open(path, "rb") as f:
        assert f.read(8) == PNG
