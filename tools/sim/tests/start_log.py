#!/usr/bin/python3
"""Runs inside run-sim once the machine is up: waits until the configuration's
[APPLICATIONS] have been started (LinuxCNC starts them DELAY seconds after the
GUI, and headless-ui was up before this ran) and have ended or settled, and
until lumtra-postgui.tcl's wait for an APP script's jog pins is over; then
prints LinuxCNC's output so far ($LUMTRA_SIM_LOG).

    start_log.py [linked:PIN | running:PROGRAM ...]

With these, the wait is for each PIN to be linked and each PROGRAM to run (what the
configuration's APPs do last, a minute at most), and then for no halcmd and no such
shell to be running.
"""

import os
import subprocess
import sys
import time

SETTLE_S = 30


def applications():
    """(DELAY in seconds, the programs the APP lines start), read as LinuxCNC's INI
    reader reads them: the first DELAY, every APP, of [APPLICATIONS]."""
    delay, apps, inside = None, [], False
    with open(os.environ["LUMTRA_SIM_INI"], errors="replace") as f:
        for line in f:
            s = line.strip()
            if s.startswith("["):
                inside = s.split("]")[0].upper() == "[APPLICATIONS"
                continue
            if not inside or "=" not in s or s.startswith(("#", ";")):
                continue
            key, value = (w.strip() for w in s.split("=", 1))
            if key == "APP" and value:
                apps.append(os.path.basename(value.split()[0]))
            elif key == "DELAY" and delay is None:
                try:
                    delay = float(value.split()[0])
                except (ValueError, IndexError):
                    delay = 0.0
    return delay or 0.0, apps


def running(pattern):
    return subprocess.run(["pgrep", "-f", pattern], capture_output=True).returncode == 0


def linked(pin):
    out = subprocess.run(["halcmd", "-s", "show", "pin", pin], capture_output=True, text=True).stdout.split()
    return len(out) >= 7


def done(condition):
    kind, what = condition.split(":", 1)
    # By its process name: this program's own command line names it too.
    return linked(what) if kind == "linked" else subprocess.run(["pgrep", "-x", what], capture_output=True).returncode == 0


def main():
    if len(sys.argv) > 1:
        deadline = time.monotonic() + SETTLE_S + 30
        while time.monotonic() < deadline and not (all(done(c) for c in sys.argv[1:]) and
                                                    not running("shown\\(\\)") and not running("^halcmd ")):
            time.sleep(0.1)
        with open(os.environ["LUMTRA_SIM_LOG"], errors="replace") as f:
            sys.stdout.write(f.read())
        return 0
    delay, apps = applications()
    time.sleep(delay + 1 if apps else 0.5)
    deadline = time.monotonic() + SETTLE_S
    # lumtra-postgui.tcl's wait for an APP script is a shell whose code defines shown().
    while time.monotonic() < deadline and any(running(p) for p in apps + ["shown\\(\\)"]):
        time.sleep(0.1)
    with open(os.environ["LUMTRA_SIM_LOG"], errors="replace") as f:
        sys.stdout.write(f.read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
