"""lumtra-keeper in LinuxCNC's simulator with the package's wiring: lumtra killed and
crashed mid-jog, both in one LinuxCNC run (keeper_in_sim.py).

Run as root: /usr/bin/python3 -m pytest tools/sim/tests/test_keeper.py
(the binary is $LUMTRA_BIN, default build/lumtra, with lumtra-keeper beside it; the
module $LUMTRA_GUARD, default rt/lumtra_guard.so beside it).
"""

import os
import shutil
import subprocess

import pytest

from test_guard import GUARD, LUMTRA_BIN, RUN_PROBLEMS, SIM, parsed, shared_run

IN_SIM = os.path.join(SIM, "tests", "keeper_in_sim.py")
KEEPER = os.path.join(os.path.dirname(LUMTRA_BIN), "lumtra-keeper")

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="run-sim needs root"),
    pytest.mark.skipif(shutil.which("linuxcnc") is None, reason="LinuxCNC is not installed"),
]


@pytest.fixture(scope="module")
def kept(tmp_path_factory):
    for path in (LUMTRA_BIN, KEEPER, GUARD):
        if not os.path.exists(path):
            pytest.skip("not built: " + path)
    if shutil.which("umockdev-wrapper") is None:
        pytest.skip("umockdev is not installed")

    def run():
        r = subprocess.run(["umockdev-wrapper", "/usr/bin/python3", IN_SIM, LUMTRA_BIN],
                           capture_output=True, text=True, timeout=300,
                           env=dict(os.environ, LUMTRA_GUARD=GUARD, LUMTRA_KEEPER=KEEPER))
        results = parsed(r, "keeper_in_sim.py")
        if r.returncode != 0:
            results.setdefault("simulator", "status %d: %s" % (r.returncode, r.stderr[-3000:]))
        return results

    return shared_run(tmp_path_factory, "keeper-in-sim", run)


def test_the_keeper_in_sim_run_is_clean(kept):
    assert {k: kept[k] for k in RUN_PROBLEMS if k in kept} == {}


@pytest.mark.parametrize("check", ["sigkill", "sigsegv"])
def test_lumtra_dead_mid_jog_comes_back_wired_and_the_held_jog_stays_still(kept, check):
    if check not in kept:
        pytest.fail("not run: %s" % {k: kept[k] for k in RUN_PROBLEMS if k in kept}, pytrace=False)
    assert kept[check] is None, kept[check]
    figures = kept["figures"]
    print("%s mid-jog: X stood after %s s, the pendant worked again after %s s" % (
        check.upper(), figures.get(check + "_stood_s"), figures.get(check + "_back_s")))
    assert figures[check + "_back_s"] <= 2.0
