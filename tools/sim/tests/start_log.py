#!/usr/bin/python3
"""Runs inside run-sim once the machine is up: waits until the configuration's
[APPLICATIONS] have been started (LinuxCNC starts them DELAY seconds after the
GUI, and headless-ui was up before this ran) and have ended or settled, and
until lumtra-postgui.tcl's wait for an APP script's jog pins is over; then
prints LinuxCNC's output so far ($LUMTRA_SIM_LOG).

    start_log.py
"""

import configparser
import os
import subprocess
import sys
import time

SETTLE_S = 30


def applications():
    """(DELAY in seconds, the programs the APP lines start)."""
    ini = configparser.ConfigParser(strict=False, interpolation=None, inline_comment_prefixes=("#",))
    ini.optionxform = str
    with open(os.environ["LUMTRA_SIM_INI"]) as f:
        ini.read_string("\n".join(l for l in f.read().splitlines() if not l.lstrip().startswith("#INCLUDE")))
    if not ini.has_section("APPLICATIONS"):
        return 0.0, []
    section = ini["APPLICATIONS"]
    try:
        delay = float(section.get("DELAY", "0"))
    except ValueError:
        delay = 0.0
    # configparser keeps the last of repeated keys: the APP lines are read by hand.
    with open(os.environ["LUMTRA_SIM_INI"]) as f:
        lines = f.read().splitlines()
    apps, inside = [], False
    for line in lines:
        s = line.strip()
        if s.startswith("["):
            inside = s.upper() == "[APPLICATIONS]"
        elif inside and s.split("=", 1)[0].strip() == "APP":
            apps.append(os.path.basename(s.split("=", 1)[1].split()[0]))
    return delay, apps


def running(pattern):
    return subprocess.run(["pgrep", "-f", pattern], capture_output=True).returncode == 0


def main():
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
