#!/usr/bin/python3
"""Runs inside run-sim on one of LinuxCNC's sample configurations (samples.py),
with lumtra-pins-standin in lumtra's place, once headless-ui has homed the
machine and switched to teleop: turns a wheel by some detents on one axis at a
time and says how far every axis moved.

    sample_checks.py TURNS

TURNS is JSON, a list of [wheel, axis letter, detents]: wheel "pendant" turns the
pendant's (its step 0.01, that axis's enable on), any other is a signal of the
configuration's own wheel, moved by `halcmd sets` as its simulated MPG (sim_pin)
moves it. Prints JSON: a list of {"wheel", "axis", "detents", "moved": {letter:
distance}}, or {"error": why}.
"""

import json
import subprocess
import sys
import time

import linuxcnc

from wiring_checks import CheckFailed, getp, keep_every_detent, put

LETTERS = "XYZABCUVW"
PENDANT = "XYZA"
STEP = 0.01


def positions(stat):
    stat.poll()
    return list(stat.actual_position)


def settled(stat):
    """The positions once nothing has moved for a few servo cycles' polls."""
    last = positions(stat)
    deadline = time.monotonic() + 20
    still = 0
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = positions(stat)
        still = still + 1 if max(abs(a - b) for a, b in zip(now, last)) < 1e-9 else 0
        if still >= 6:
            return now
        last = now
    raise CheckFailed("the machine does not come to rest")


def turn(stat, wheel, letter, detents):
    before = settled(stat)
    if wheel == "pendant":
        n = PENDANT.index(letter)
        put("lumtra.jog-scale", STEP)
        put("lumtra.axis.%d.jog-enable" % n, 1)
        put("lumtra.jog-counts", getp("lumtra.jog-counts") + detents)
        after = settled(stat)
        put("lumtra.axis.%d.jog-enable" % n, 0)
    else:
        value = int(subprocess.run(["halcmd", "-s", "show", "sig", wheel], capture_output=True, text=True,
                                   check=True).stdout.split()[1])
        subprocess.run(["halcmd", "sets", wheel, str(value + detents)], check=True)
        after = settled(stat)
    # axis_mask: bit n for the n-th of XYZABCUVW.
    return {"wheel": wheel, "axis": letter, "detents": detents,
            "moved": {LETTERS[i]: round(a - b, 6) for i, (a, b) in enumerate(zip(after, before))
                      if stat.axis_mask & (1 << i)}}


def main():
    stat = linuxcnc.stat()
    stat.poll()
    if stat.motion_mode != linuxcnc.TRAJ_MODE_TELEOP:
        json.dump({"error": "not in teleop"}, sys.stdout)
        return 0
    try:
        keep_every_detent()
        json.dump([turn(stat, *t) for t in json.loads(sys.argv[1])], sys.stdout)
    except (CheckFailed, subprocess.CalledProcessError) as e:
        json.dump({"error": str(e)}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
