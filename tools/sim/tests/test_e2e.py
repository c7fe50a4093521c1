"""End to end: the emulated pendant drives LinuxCNC's simulator through the real
lumtra and examples/lumtra.hal, and the pendant's display shows what the
machine did. pendant_in_sim.py does the work in one simulator run; each test
here reports one of its checks.

Run as root: /usr/bin/python3 -m pytest tools/sim/tests -k e2e
(the binary is $LUMTRA_BIN, default build/lumtra).
"""

import fcntl
import json
import os
import shutil
import subprocess

import pytest

SIM = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
REPO = os.path.dirname(os.path.dirname(SIM))
SCRIPT = os.path.join(SIM, "tests", "pendant_in_sim.py")
LUMTRA_BIN = os.environ.get("LUMTRA_BIN", os.path.join(os.environ.get("LUMTRA_BUILD", os.path.join(REPO, "build")),
                                                       "lumtra"))
CHECKS = ["velocity_limit", "wheel_jog", "continuous_jog", "feed_override", "machine_power", "estop"]
RUN_PROBLEMS = ("connected", "simulator", "emulator")

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="run-sim needs root"),
    pytest.mark.skipif(shutil.which("linuxcnc") is None, reason="LinuxCNC is not installed"),
    pytest.mark.skipif(shutil.which("umockdev-wrapper") is None, reason="umockdev is not installed"),
]


def run_e2e():
    r = subprocess.run(["umockdev-wrapper", "/usr/bin/python3", SCRIPT, LUMTRA_BIN],
                       capture_output=True, text=True, timeout=300)
    try:
        results = json.loads(r.stdout)
    except ValueError:
        results = {"simulator": "pendant_in_sim.py status %d, no result: %s" % (r.returncode, r.stderr[-3000:])}
    if r.returncode != 0:
        results.setdefault("simulator", "pendant_in_sim.py status %d: %s" % (r.returncode, r.stderr[-3000:]))
    return results


@pytest.fixture(scope="module")
def e2e(tmp_path_factory):
    if not os.path.exists(LUMTRA_BIN):
        pytest.skip("no lumtra built at " + LUMTRA_BIN)
    if "PYTEST_XDIST_WORKER" not in os.environ:
        return run_e2e()
    # Under xdist the checks may land on several workers; one simulator run serves them all.
    shared = tmp_path_factory.getbasetemp().parent
    with open(shared / "lumtra-e2e.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        done = shared / "lumtra-e2e.json"
        if not done.exists():
            done.write_text(json.dumps(run_e2e()))
        return json.loads(done.read_text())


def test_e2e_run_is_clean(e2e):
    assert {k: e2e[k] for k in RUN_PROBLEMS if k in e2e} == {}


@pytest.mark.parametrize("check", CHECKS)
def test_e2e(e2e, check):
    if check not in e2e:
        problems = {k: e2e[k].splitlines()[0] for k in RUN_PROBLEMS if k in e2e}
        pytest.fail("not run (test_e2e_run_is_clean has the details): %s" % (problems or e2e), pytrace=False)
    assert e2e[check] is None, e2e[check]
