#!/usr/bin/python3
"""Runs inside run-sim (lumtra-pins-standin in lumtra's place, the machine homed
and in teleop): turns the pendant's wheel on X by a script of detents played in
the servo thread and records, period by period, the pendant's count and X's
commanded position, so that every figure is in the servo thread's own time,
whatever else the machine does.

    follow_checks.py MODE CASES [WHERE]

MODE: "bounded" (the wiring as it is), "position" (lumtra_follow's keep-all:
position mode as LinuxCNC has it) or "velocity" (keep-all and X's jog-vel-mode 1).
WHERE: JSON {"axis": letter, "joints": [its joints], "unhomed": true for joint mode
before homing}, default X on joint 0, homed. CASES: JSON, a list of cases, each {"name", "turns": [[step, rate, detents, pause
after], ...]}: each turn's detents, rate a second apart, at that step, then the
pause in seconds. Prints JSON: {"limits": {"vel", "acc"}, "cases": [{"name",
"turns": [{"step", "rate", "detents", "start", "at_first", "at_last", "end",
"settled_ms", "back", "first_move_ms", "joints", "rack"}]}]}: the axis (or joint)
where the turn began, at its first and last detent and at its end, the
milliseconds from the last detent until it stood still, how far it went on
against the turn after its first detent, the milliseconds from the first
detent until it moved, how far the first and last joint moved, and how far
they came apart at most; or {"error": why}.

A HAL streamer takes the place of lumtra's jog-counts, jog-scale and X enable
(the stand-in's pins are unlinked), and a sampler records; both run in the
servo thread, the streamer first, so that a row holds the count that motion's
period saw and the position it made of it.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

from wiring_checks import put

PERIOD_S = 0.001
AXES = "XYZA"
# Rows of a streamer or sampler: a minute of servo periods.
DEPTH = 60000


def halcmd(*args):
    return subprocess.run(["halcmd", *args], check=True, capture_output=True, text=True).stdout.strip()


def unhome():
    """Joint mode, no joint homed: where the wheel jogs the joints."""
    import linuxcnc
    cmd, stat = linuxcnc.command(), linuxcnc.stat()
    cmd.teleop_enable(0)
    cmd.wait_complete()
    cmd.unhome(-1)
    cmd.wait_complete()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        stat.poll()
        if stat.motion_mode == linuxcnc.TRAJ_MODE_FREE and not any(stat.homed[:stat.joints]):
            return
        time.sleep(0.05)
    raise KeyError("the machine does not leave teleop and homing")


def setup(mode, where):
    """Streamer and sampler in the pendant's place on the axis where["axis"], sampling the
    position that the jog moves (the axis's, or in joint mode its first joint's) and the
    motor positions of its joints where["joints"]: the follow's name."""
    letter, joints = where["axis"], where["joints"]
    n, l = AXES.index(letter), letter.lower()
    if "streamer.0.pin.0" not in halcmd("-s", "show", "pin", "streamer.0."):
        # Both deep enough for a whole run: the streamer starts full, and neither
        # waits on its user-space side, however busy the machine.
        halcmd("loadrt", "streamer", "depth=%d" % DEPTH, "cfg=sfbs")
        halcmd("loadrt", "sampler", "depth=%d" % DEPTH, "cfg=sfsff")
        halcmd("addf", "streamer.0", "servo-thread", "1")
        halcmd("addf", "sampler.0", "servo-thread")
        halcmd("setp", "sampler.0.enable", "0")
        halcmd("setp", "streamer.0.enable", "0")
        for pin in ("lumtra.jog-counts", "lumtra.jog-scale"):
            halcmd("unlinkp", pin)
        halcmd("net", "lumtra-jog-counts", "streamer.0.pin.0", "sampler.0.pin.0")
        halcmd("net", "lumtra-jog-scale", "streamer.0.pin.1")
        halcmd("net", "follow-check-mark", "streamer.0.pin.3", "sampler.0.pin.2")
    for pin in ("lumtra.axis.%d.jog-enable" % n, "streamer.0.pin.2", "sampler.0.pin.1", "sampler.0.pin.3",
                "sampler.0.pin.4"):
        halcmd("unlinkp", pin)
    halcmd("net", "lumtra-jog-" + l, "streamer.0.pin.2")
    if where.get("unhomed"):
        unhome()
        follow = "lumtra-follow-joint-%d" % joints[0]
        halcmd("net", "j%d-pos" % joints[0], "sampler.0.pin.1")
    else:
        follow = "lumtra-follow-axis-" + l
        halcmd("net", "lumtra-axis-%s-pos-cmd" % l, "sampler.0.pin.1")
    halcmd("net", "j%d-pos" % joints[0], "sampler.0.pin.3")
    halcmd("net", "j%d-pos" % joints[-1], "sampler.0.pin.4")
    # The pendant lowers the limit of the axis its wheel jogs to its step-jog share, 50 % at start.
    put("lumtra.ini.%d.max.vel" % n, float(halcmd("getp", "lumtra-guard.axis.%d.full" % n)) / 2)
    time.sleep(0.3)
    if mode != "bounded":
        halcmd("setp", follow + ".keep-all", "1")
    if mode == "velocity":
        halcmd("setp", "axis.%s.jog-vel-mode" % l, "1")
    return follow


def script(cases, count):
    """The streamer's rows, from the running count count: count, scale, enable, mark
    (the turn's number, from 1; a last row of mark 0 ends the stream)."""
    rows, mark = [], 0
    for case in cases:
        for step, rate, detents, pause in case["turns"]:
            mark += 1
            spin = [round(k / rate / PERIOD_S) for k in range(abs(detents))]
            length = (spin[-1] if spin else 0) + 1 + round(pause / PERIOD_S)
            at = set(spin)
            for n in range(length):
                if n in at:
                    count += 1 if detents > 0 else -1
                rows.append("%d %.9g 1 %d" % (count, step, mark))
    rows.append("%d %.9g 1 0" % (count, step))
    return rows


def analyse(samples, cases):
    turns = {}
    for n, (count, pos, mark, a, b) in enumerate(samples):
        turns.setdefault(mark, []).append((n, count, pos, a, b))
    out, mark = [], 0
    for case in cases:
        done = []
        for step, rate, detents, _ in case["turns"]:
            mark += 1
            rows = turns[mark]
            before = rows[0][1] if mark == 1 else turns[mark - 1][-1][1]
            start = rows[0][2] if mark == 1 else turns[mark - 1][-1][2]
            first = next((i for i, r in enumerate(rows) if r[1] != before), 0)
            last = next(i for i, r in enumerate(rows) if r[1] == rows[-1][1])
            end = rows[-1][2]
            moving = [i for i, r in enumerate(rows) if abs(r[2] - end) > 1e-9]
            sign = 1 if detents >= 0 else -1
            # The first row after the first detent in which the position differs from that row's.
            moved_at = next((i for i in range(first + 1, len(rows)) if abs(rows[i][2] - rows[first][2]) > 1e-9),
                            len(rows))
            done.append(dict(step=step, rate=rate, detents=detents, start=start, at_first=rows[first][2],
                             at_last=rows[last][2], end=end,
                             settled_ms=max((moving[-1] + 1 if moving else 0) - last, 0) * PERIOD_S * 1000,
                             # how far the axis went on the other way after the first detent
                             back=max(0.0, max(-sign * (r[2] - rows[first][2]) for r in rows[first:])),
                             first_move_ms=(moved_at - first) * PERIOD_S * 1000,
                             joints=[rows[-1][3] - rows[0][3], rows[-1][4] - rows[0][4]],
                             # how far the joints came apart at most while they moved
                             rack=max(abs((r[3] - r[4]) - (rows[0][3] - rows[0][4])) for r in rows)))
        out.append(dict(name=case["name"], turns=done))
    return out


def run(mode, cases, where):
    follow = setup(mode, where)
    rows = script(cases, int(halcmd("getp", "streamer.0.pin.0")))
    if len(rows) + 200 > DEPTH:
        return {"error": "%d rows: more than the streamer and the sampler hold" % len(rows)}
    lost = int(halcmd("getp", "sampler.0.overruns"))
    subprocess.run(["halstreamer"], input="\n".join(rows) + "\n", text=True, check=True, timeout=60)
    with tempfile.TemporaryFile("w+") as record:
        sampler = subprocess.Popen(["halsampler", "-n", str(len(rows) + 200)], stdout=record, text=True)
        # One halcmd for both, so that the sampler's rows begin a moment before the stream.
        subprocess.run(["halcmd", "-f"], input="setp sampler.0.enable 1\nsetp streamer.0.enable 1\n", text=True,
                       check=True, capture_output=True)
        sampler.wait(timeout=len(rows) * PERIOD_S * 3 + 60)
        halcmd("setp", "streamer.0.enable", "0")
        halcmd("setp", "sampler.0.enable", "0")
        overruns = int(halcmd("getp", "sampler.0.overruns")) - lost
        if overruns:
            return {"error": "the sampler lost %d rows: halsampler did not keep up" % overruns}
        # What it took after the last row read goes, so that a next run starts afresh.
        left = int(halcmd("getp", "sampler.0.curr-depth"))
        if left:
            subprocess.run(["halsampler", "-n", str(left)], capture_output=True, check=True, timeout=10)
        record.seek(0)
        samples = []
        for line in record:
            # halsampler marks the gap in sample numbers that the pause since a run before left.
            if line.strip() == "overrun":
                continue
            count, pos, mark, a, b = line.split()
            if int(mark):
                samples.append((int(count), float(pos), int(mark), float(a), float(b)))
    return {"limits": {"vel": float(halcmd("getp", follow + ".max-vel")),
                       "acc": float(halcmd("getp", follow + ".max-acc"))},
            "dropped": int(halcmd("getp", follow + ".dropped"), 0),
            "cases": analyse(samples, cases)}


def main():
    try:
        where = json.loads(sys.argv[3]) if len(sys.argv) > 3 else {"axis": "X", "joints": [0]}
        result = run(sys.argv[1], json.loads(sys.argv[2]), where)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired, StopIteration, KeyError) as e:
        result = {"error": "%s: %s" % (type(e).__name__, getattr(e, "stderr", "") or e)}
    json.dump(result, sys.stdout)
    return 0


if __name__ == "__main__":
    os.environ.setdefault("LANG", "C")
    sys.exit(main())
