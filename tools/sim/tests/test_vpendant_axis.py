"""lumtra-vpendant with LinuxCNC's own AXIS and its sim/axis mm mill, under Xvfb: the
pendant window's own wheel and display.

gui_with_vpendant.py's run axis-window-wheel: the sample configuration wired as the
README says and started as a user would, `lumtra-vpendant linuxcnc axis_mm.ini`. The
pendant window's wheel is turned with X events (keys, the scroll wheel over it); the
machine's X is read back through linuxcnc.stat and the window's display from its
state file. The screenshot of the window beside AXIS is left in
build/artifacts/vpendant/ (LUMTRA_ARTIFACTS overrides).

Run as root: /usr/bin/python3 -m pytest tools/sim/tests/test_vpendant_axis.py
"""

import os
import shutil
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from test_vpendant_guis import PNG, run, started_and_ended_cleanly  # noqa: E402

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="the namespaces and mounts need root"),
    pytest.mark.skipif(shutil.which("axis") is None, reason="LinuxCNC's AXIS is not installed"),
]


@pytest.fixture(scope="module")
def axis(tmp_path_factory):
    r = run("axis-window-wheel", tmp_path_factory.mktemp("axis"))
    started_and_ended_cleanly(r)
    return r


def test_the_window_appears_and_lumtra_finds_the_virtual_pendant(axis):
    assert "lumtra virtual pendant" in axis["windows"]
    assert axis["started_s"] < 60
    # Nothing took the machine out of e-stop before the operator did.
    assert axis["at_start"]["state"] == axis["at_start"]["estop"], axis["at_start"]


def test_each_turn_of_the_window_s_wheel_moves_x_by_its_detents(axis):
    scale = axis["scale"]
    assert scale > 0
    wheel = 0
    for step in axis["window_wheel"]:
        wheel += step["detents"]
        moved = step["x_after"] - step["x_before"]
        assert moved == pytest.approx(step["detents"] * scale, abs=1e-6), step
        assert step["wheel"] == wheel, step
    assert axis["window_wheel"][-1]["x_after"] == pytest.approx(wheel * scale, abs=1e-6)


def test_the_display_shows_the_new_position_and_blinks_the_axis_letter(axis):
    for step in axis["window_wheel"]:
        shown = step["display"]
        # Both phases of the half-second clock, each with the machine's relative X.
        assert set(shown) == {"true", "false"}, step
        for line in shown.values():
            assert len(line) == 16 and line.endswith(step["relative"]), step
        assert shown["true"][0] == "X" and shown["false"][0] == " ", step
    last = axis["window_wheel"][-1]
    assert last["relative"] == "%+8.4f" % last["x_after"]


def test_q_ends_linuxcnc_cleanly_and_the_screenshot_is_written(axis):
    assert axis["vpendant_status"] == 0
    assert axis["left_running"] == []
    (path,) = axis["screenshots"]
    with open(path, "rb") as f:
        assert f.read(8) == PNG
