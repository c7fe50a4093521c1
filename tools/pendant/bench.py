#!/usr/bin/python3
"""Figures for the emulated pendant: report round trips per second, and idle cost.

  tools/pendant/bench.py [--build DIR] [--reports N]

For bare_loop (and lumtra, if built) it prints round trips per second, both in
lock-step (the test hands one report, waits for the answer) and with reports
queued ahead; usbfs ioctls per report; and the client's CPU time and reaps over
one idle second. It starts itself again in a private IPC namespace under
umockdev-wrapper, with a TMPDIR of its own that it removes at the end.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import isolation  # noqa: E402


def run_isolated():
    tmp = tempfile.mkdtemp(prefix="lumtra-bench-")
    argv = isolation.namespace_prefix() + ["umockdev-wrapper", isolation.PYTHON, __file__]
    try:
        return subprocess.call(argv + sys.argv[1:], env=dict(os.environ, TMPDIR=tmp))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def lock_step(pendant, reports):
    start = time.monotonic()
    for i in range(reports):
        if pendant.send(bytes([i & 0xFF] * 8)) is None:
            raise RuntimeError("no answer to report %d" % i)
    return reports / (time.monotonic() - start)


def queued(pendant, reports):
    first = len(pendant.outputs)
    start = time.monotonic()
    for i in range(reports):
        pendant.put_input(bytes([i & 0xFF] * 8))
    if not pendant.wait_for(lambda: len(pendant.outputs) - first >= reports, 60):
        raise RuntimeError("queued reports not all answered")
    return reports / (time.monotonic() - start)


def idle(pendant, child):
    pendant.wait_in_pending(2)
    reaps = pendant.counts.get("REAPURBNDELAY", 0)
    cpu = child.cpu_seconds()
    time.sleep(1.0)
    return child.cpu_seconds() - cpu, pendant.counts.get("REAPURBNDELAY", 0) - reaps


def usbfs_calls(pendant):
    return sum(pendant.counts.get(n, 0) for n in ("SUBMITURB", "REAPURBNDELAY", "REAPURB"))


def measure(name, pendant, child, reports):
    if not pendant.wait_in_pending(10):
        raise RuntimeError("%s never asked for a report:\n%s" % (name, child.describe()))
    calls = usbfs_calls(pendant)
    step = lock_step(pendant, reports)
    per_report = (usbfs_calls(pendant) - calls) / reports
    ahead = queued(pendant, reports)
    cpu, reaps = idle(pendant, child)
    print("%-9s lock-step %6.0f/s  queued %6.0f/s  usbfs ioctls/report %.1f  "
          "idle 1 s: cpu %.3f s, %d reaps" % (name, step, ahead, per_report, cpu, reaps))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.environ.get("LUMTRA_BUILD",
                                                          str(HERE.parents[1] / "build")))
    parser.add_argument("--reports", type=int, default=2000)
    args = parser.parse_args()
    from halview import HalView
    from pendant import Pendant
    from processes import Child

    pendant = Pendant()
    logs = tempfile.gettempdir()
    loop = Child([str(Path(args.build) / "tools" / "bare_loop")], pendant.env(), logs, "bare")
    measure("bare_loop", pendant, loop, args.reports)
    loop.stop()
    lumtra_bin = Path(args.build) / "lumtra"
    if lumtra_bin.is_file():
        hal = HalView()
        lumtra = Child([str(lumtra_bin)], pendant.env(), logs, "lumtra")
        hal.wait_until(lambda: hal.ready("lumtra") or not lumtra.alive(), 10)
        measure("lumtra", pendant, lumtra, args.reports)
        print("lumtra exit status on SIGTERM:", lumtra.stop())
        hal.close()
    pendant.close()


if __name__ == "__main__":
    if "umockdev" not in os.environ.get("LD_PRELOAD", ""):
        sys.exit(run_isolated())
    main()
