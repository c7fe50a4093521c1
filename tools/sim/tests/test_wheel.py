"""lumtra_wheel, the realtime module that lets the pendant's wheel and a GUI's own
jog one axis, in a real HAL: LinuxCNC's uspace realtime with a 1 ms thread.

Each case sets the two wheels' pins with halcmd while the thread runs and reads
the outputs once they have settled. The period-by-period pairing of counts with
their wheel's step is shown by the Touchy test (tools/sim/tests/test_vpendant_guis.py),
where motion moves by each wheel's own step.

Run as root: /usr/bin/python3 -m pytest tools/sim/tests/test_wheel.py
"""

import os
import subprocess

import pytest

TESTS = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(TESTS)))
LUMTRA_BIN = os.environ.get("LUMTRA_BIN", os.path.join(
    os.environ.get("LUMTRA_BUILD", os.path.join(REPO, "build")), "lumtra"))
MODULE = os.path.join(os.path.dirname(LUMTRA_BIN), "rt", "lumtra_wheel.so")
MODULES = "/usr/lib/linuxcnc/modules"

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the namespaces and mounts need root")

# LinuxCNC loads modules from its own folder only: this one joins it by an
# overlay, in mount, IPC and pid namespaces of the test's own (HAL is system-wide,
# and halrun refuses to start beside another realtime).
PRELUDE = r"""
set -e
mkdir -p "$1/rtlib"
ln -sf "$2" "$1/rtlib/"
mount -t overlay overlay -o "lowerdir=$1/rtlib:$3" "$3"
mount -t tmpfs -o mode=1777 lumtra-wheel-shm /dev/shm
exec halrun -f "$1/test.hal"
"""

START = """
loadrt threads name1=servo period1=1000000
loadrt lumtra_wheel names=w
addf w servo
"""

SETTLE = "loadusr -w sleep 0.05\n"


def run_hal(tmp_path, steps):
    """``steps``: lists of "pin value" to set, each followed by a settle and the
    outputs' values; returns one dict of outputs per step."""
    script = START
    for n, sets in enumerate(steps):
        script += "".join("setp w.%s\n" % s for s in sets)
        # The thread starts with the first values set: a period before them would
        # take 0 for where the wheels stand.
        script += ("start\n" if n == 0 else "") + SETTLE
        script += "loadusr -w echo ==\ngetp w.counts\ngetp w.enable\ngetp w.scale\n"
    (tmp_path / "test.hal").write_text(script)
    # rtapi_app runs as the fallback user, who may not enter the test's folder.
    env = dict(os.environ, RTAPI_UID="65534", RTAPI_FIFO_PATH="/dev/shm/rtapi-fifo")
    env.pop("LD_PRELOAD", None)
    done = subprocess.run(["unshare", "--ipc", "--mount", "--pid", "--fork", "--mount-proc", "sh", "-c", PRELUDE, "sh",
                           str(tmp_path), MODULE, MODULES], env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    blocks = done.stdout.split("==\n")[1:]
    values = []
    for block in blocks:
        counts, enable, scale = block.split()[:3]
        values.append({"counts": int(counts), "enable": enable == "TRUE", "scale": float(scale)})
    assert len(values) == len(steps), done.stdout
    return values


# name: steps of pin settings, and the outputs wanted after each
CASES = {
    "the first counts are where both wheels stand, not detents": (
        [["pendant.counts 1000", "gui.counts -70"]],
        [{"counts": 0}]),
    "detents of both wheels add up": (
        [[], ["pendant.counts 3"], ["gui.counts 5"], ["pendant.counts 1", "gui.counts 9"]],
        [{"counts": 0}, {"counts": 3}, {"counts": 8}, {"counts": 10}]),
    "a running count that wraps moves on by its detents": (
        [["pendant.counts 2147483646"], ["pendant.counts -2147483647"], ["gui.counts -4"]],
        [{"counts": 0}, {"counts": 3}, {"counts": -1}]),
    "the total wraps as a count does": (
        [["pendant.counts 0"], ["pendant.counts 2147483647"], ["gui.counts 2"]],
        [{"counts": 0}, {"counts": 2147483647}, {"counts": -2147483647}]),
    "at rest the enabled wheel's step and enable stand": (
        [["pendant.scale 0.001", "gui.scale 0.01", "gui.enable 1"],
         ["pendant.enable 1"], ["gui.enable 0", "pendant.enable 0"]],
        [{"enable": True, "scale": 0.01}, {"enable": True, "scale": 0.001},
         {"enable": False}]),
    "a turn of the GUI's wheel leaves its own enable, even while off": (
        [["pendant.enable 1", "pendant.scale 0.001", "gui.scale 0.01"], ["gui.counts 5"]],
        [{"enable": True, "scale": 0.001}, {"counts": 5, "enable": True, "scale": 0.001}]),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_lumtra_wheel(name, tmp_path):
    if not os.path.exists(MODULE):
        pytest.skip("no %s: build first" % MODULE)
    steps, wanted = CASES[name]
    got = run_hal(tmp_path, steps)
    for n, (want, have) in enumerate(zip(wanted, got)):
        for key, value in want.items():
            assert have[key] == pytest.approx(value), "step %d: %s" % (n, have)
