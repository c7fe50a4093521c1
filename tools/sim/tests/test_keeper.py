"""lumtra-keeper in LinuxCNC's simulator with the package's wiring: lumtra killed and
crashed mid-jog, both in one LinuxCNC run (keeper_in_sim.py).

Run as root: /usr/bin/python3 -m pytest tools/sim/tests/test_keeper.py
(the binary is $LUMTRA_BIN, default build/lumtra, with lumtra-keeper beside it; the
module $LUMTRA_GUARD, default rt/lumtra_guard.so beside it).
"""

import os
import shutil

import pytest

from test_guard import LUMTRA_BIN, RUN_PROBLEMS, SIM, in_sim_run

IN_SIM = os.path.join(SIM, "tests", "keeper_in_sim.py")
KEEPER = os.path.join(os.path.dirname(LUMTRA_BIN), "lumtra-keeper")

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="run-sim needs root"),
    pytest.mark.skipif(shutil.which("linuxcnc") is None, reason="LinuxCNC is not installed"),
]


@pytest.fixture(scope="module")
def kept(tmp_path_factory):
    return in_sim_run(tmp_path_factory, "keeper-in-sim", IN_SIM, env={"LUMTRA_KEEPER": KEEPER}, needs=[KEEPER])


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
