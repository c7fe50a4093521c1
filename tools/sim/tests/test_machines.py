"""The INI-driven wiring (examples/lumtra.tcl, lumtra-postgui.tcl) on machines of
several kinds (machines.MACHINES): LinuxCNC comes up with it and no pendant, then
the emulated pendant is plugged in and drives the real lumtra: X's lowered
velocity limit and its restore, the wheel in teleop and before homing, continuous jog and its stop, zeroing X, the display's
positions, the step sizes and the wiring's messages. One simulator run per
machine; xdist spreads the machines over its workers.

Run as root: /usr/bin/python3 -m pytest tools/sim/tests -k machine
(the binary is $LUMTRA_BIN, default build/lumtra; the realtime helper
$LUMTRA_GUARD, default rt/lumtra_guard.so beside it).
"""

import json
import os
import shutil
import subprocess

import pytest

import machines

SIM = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
REPO = os.path.dirname(os.path.dirname(SIM))
SCRIPT = os.path.join(SIM, "tests", "pendant_in_sim.py")
LUMTRA_BIN = os.environ.get("LUMTRA_BIN", os.path.join(os.environ.get("LUMTRA_BUILD", os.path.join(REPO, "build")),
                                                       "lumtra"))
GUARD = os.environ.get("LUMTRA_GUARD", os.path.join(os.path.dirname(LUMTRA_BIN), "rt", "lumtra_guard.so"))
WIRING = ["--hal", os.path.join(REPO, "examples", "lumtra.tcl"),
          "--postgui", os.path.join(REPO, "examples", "lumtra-postgui.tcl")]
CHECKS = ["unplugged", "velocity_limit", "messages", "step_sizes", "teleop_axes", "continuous_jog", "zero_x",
          "joint_jog"]

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="run-sim needs root"),
    pytest.mark.skipif(shutil.which("linuxcnc") is None, reason="LinuxCNC is not installed"),
    pytest.mark.skipif(shutil.which("umockdev-wrapper") is None, reason="umockdev is not installed"),
]


@pytest.mark.parametrize("name", sorted(machines.MACHINES))
def test_machine(name, tmp_path):
    for path in (LUMTRA_BIN, GUARD):
        if not os.path.exists(path):
            pytest.skip("not built: " + path)
    config = tmp_path / "config"
    description = machines.write(name, str(config))
    r = subprocess.run(
        ["umockdev-wrapper", "/usr/bin/python3", SCRIPT, LUMTRA_BIN, *WIRING, "--config", str(config),
         "--module", GUARD, "--machine", description, "--unplugged", *CHECKS[1:]],
        capture_output=True, text=True, timeout=300)
    try:
        results = json.loads(r.stdout)
    except ValueError:
        pytest.fail("pendant_in_sim.py status %d, no result: %s" % (r.returncode, r.stderr[-3000:]))
    failed = {check: results.get(check, "not run") for check in CHECKS if results.get(check, "not run")}
    problems = {k: v for k, v in results.items() if k not in CHECKS}
    assert (failed, problems) == ({}, {})
