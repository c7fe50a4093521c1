"""lumtra_follow on its own, in a real HAL (LinuxCNC's uspace realtime, a 1 ms
thread): the pins of motion it reads are set by hand, so that each case puts the
axis where it wants it; the bound in front of a moving axis is shown on the
simulator (test_follow.py).

Each case sets pins with halcmd while the thread runs and reads the outputs once
they have settled.

Run as root: /usr/bin/python3 -m pytest tools/sim/tests/test_follow_module.py
"""

import os
import subprocess

import pytest

from test_wheel import LUMTRA_BIN, MODULES, PRELUDE

MODULE = os.path.join(os.path.dirname(LUMTRA_BIN), "rt", "lumtra_follow.so")

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the namespaces and mounts need root")

# An axis at 10 units/s and 500 units/s^2 (stopping distance 0.1) with a step of 0.01.
START = """
loadrt threads name1=servo period1=1000000
loadrt lumtra_follow names=f
addf f servo
setp f.max-vel 10
setp f.max-acc 500
setp f.wheel.scale 0.01
setp f.wheel.enable 1
"""
SETTLE = "loadusr -w sleep 0.05\n"
OUTPUTS = ("counts", "dropped", "enable", "scale")


def run_hal(tmp_path, steps):
    """steps: lists of "pin value" to set, each followed by a settle and the outputs'
    values; returns one dict of outputs per step."""
    script = START
    for n, sets in enumerate(steps):
        script += "".join("setp f.%s\n" % s for s in sets)
        script += ("start\n" if n == 0 else "") + SETTLE
        script += "loadusr -w echo ==\n" + "".join("getp f.%s\n" % o for o in OUTPUTS)
    (tmp_path / "test.hal").write_text(script)
    env = dict(os.environ, RTAPI_UID="65534", RTAPI_FIFO_PATH="/dev/shm/rtapi-fifo")
    env.pop("LD_PRELOAD", None)
    done = subprocess.run(["unshare", "--ipc", "--mount", "--pid", "--fork", "--mount-proc", "sh", "-c", PRELUDE,
                           "sh", str(tmp_path), MODULE, MODULES], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    values = []
    for block in done.stdout.split("==\n")[1:]:
        counts, dropped, enable, scale = block.split()[:4]
        values.append({"counts": int(counts), "dropped": int(dropped, 0), "enable": enable == "TRUE",
                       "scale": float(scale)})
    assert len(values) == len(steps), done.stdout
    return values


# name: steps of pin settings, and the outputs wanted after each
CASES = {
    "the first count is where the wheel stands, not detents": (
        [["wheel.counts 1000"], ["wheel.counts 1003"]],
        [{"counts": 0}, {"counts": 3, "dropped": 0}]),
    "detents beyond the stopping distance and a step are dropped, not kept for later": (
        # 0.5 still to go: room for 0.1 more (the report's 0.5 at 10 units/s in the
        # 0.1 s since the last report: 0.6 in all).
        [["heading 0.5"], ["wheel.counts 50"], ["heading 0"], ["wheel.counts 51"]],
        [{"counts": 0}, {"counts": 10, "dropped": 40}, {"counts": 10}, {"counts": 11, "dropped": 40}]),
    "a single detent of a step longer than the stopping distance moves": (
        # One detent of 5 with nothing to go; then, with that step still to go, two more.
        [["wheel.scale 5"], ["wheel.counts 1"], ["heading 5", "wheel.counts 3"]],
        [{"counts": 0}, {"counts": 1}, {"counts": 1, "dropped": 2, "scale": 5}]),
    "detents against the distance to go pass": (
        [["heading 0.6"], ["wheel.counts -5"]],
        [{"counts": 0}, {"counts": -5, "dropped": 0}]),
    "a detent that would pass a soft limit goes no further": (
        [["min-limit -1", "max-limit 1", "heading 1", "pos-cmd 1"], ["wheel.counts 1"], ["wheel.counts 0"]],
        [{"counts": 0}, {"counts": 0, "dropped": 1}, {"counts": -1, "dropped": 1}]),
    "limits that are not set hold nothing": (
        [["heading 1", "pos-cmd 1"], ["wheel.counts 1"]],
        [{"counts": 0}, {"counts": 1, "dropped": 0}]),
    "keep-all passes every detent however far behind": (
        [["keep-all 1", "heading 100"], ["wheel.counts 500"]],
        [{"counts": 0}, {"counts": 500, "dropped": 0}]),
    "detents while disabled are neither passed nor kept": (
        [["wheel.enable 0"], ["wheel.counts 5"], ["wheel.enable 1"], ["wheel.counts 6"]],
        [{"enable": False}, {"counts": 0, "enable": False}, {"counts": 0, "enable": True}, {"counts": 1}]),
    "a running count that wraps moves on by its detents": (
        [["wheel.counts 2147483646"], ["wheel.counts -2147483647"]],
        [{"counts": 0}, {"counts": 3, "dropped": 0}]),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_lumtra_follow(name, tmp_path):
    if not os.path.exists(MODULE):
        pytest.skip("no %s: build first" % MODULE)
    steps, wanted = CASES[name]
    got = run_hal(tmp_path, steps)
    for n, (want, have) in enumerate(zip(wanted, got)):
        for key, value in want.items():
            assert have[key] == pytest.approx(value), "step %d: %s" % (n, have)
