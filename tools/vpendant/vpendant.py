#!/usr/bin/python3
"""The virtual pendant: play the USB pendant from the keyboard while lumtra runs.

    tools/vpendant/vpendant.py [--sim | --standalone] [--demo] [--lumtra PATH]

The emulated pendant (tools/pendant) stands in for the hardware; lumtra talks
to it through the real libusb. Keys turn the wheel, set the selectors and press
the buttons; the screen shows the pendant's display as lumtra writes it and
lumtra's main pins.

  --standalone  lumtra in a private HAL of its own, with a small machine model
                that moves the axes, overrides and states by lumtra's outputs
  --sim         LinuxCNC's simulator (tools/sim/run-sim, as root), with lumtra
                loaded by examples/lumtra.hal: the wheel jogs the simulated mill
  (neither)     the simulator when it can run here, else standalone
  --demo        no screen: a short scripted run that prints each report's
                display line and pins; the default when stdin or stdout is
                not a terminal
  --lumtra PATH the program (default $LUMTRA_BIN, else $LUMTRA_BUILD/lumtra,
                else build/lumtra)

The program re-runs itself in an IPC namespace of its own under
umockdev-wrapper, as the integration tests do, so its HAL and USB bus are
nobody else's. Exit status: 0 after q (or a demo in which every report was
answered), 1 when something failed, 2 for bad usage.
"""

import argparse
import os
import signal
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tools" / "pendant"))
sys.path.insert(0, str(HERE))

INNER = "VPENDANT_INNER"
PYTHON = "/usr/bin/python3"  # Debian's: it has gi, UMockdev, curses and LinuxCNC's hal


def default_lumtra():
    if os.environ.get("LUMTRA_BIN"):
        return os.environ["LUMTRA_BIN"]
    return str(Path(os.environ.get("LUMTRA_BUILD", REPO / "build")) / "lumtra")


def parse(argv):
    parser = argparse.ArgumentParser(prog="vpendant", description="the virtual pendant")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--sim", dest="mode", action="store_const", const="sim")
    where.add_argument("--standalone", dest="mode", action="store_const", const="standalone")
    parser.add_argument("--demo", action="store_true")
    parser.add_argument("--lumtra", default=default_lumtra())
    args = parser.parse_args(argv)
    args.lumtra = os.path.abspath(args.lumtra)
    return args


def relaunch(argv):
    """Runs this program again in its own IPC namespace under umockdev's preload."""
    from isolation import namespace_prefix

    env = dict(os.environ, **{INNER: "1"})
    command = namespace_prefix() + ["umockdev-wrapper", PYTHON, str(Path(__file__).resolve())]
    os.execvpe(command[0], command + argv, env)


def choose_mode(requested):
    """The machine side to run, or SystemExit when the one asked for cannot run."""
    from machines import simulator_available

    why_not = simulator_available()
    if requested == "sim" and why_not:
        raise SystemExit("vpendant: cannot run the simulator: %s" % why_not)
    if requested:
        return requested
    if why_not:
        print("vpendant: standalone (%s)" % why_not, file=sys.stderr)
        return "standalone"
    return "sim"


def main(argv):
    args = parse(argv)
    if not os.path.isfile(args.lumtra):
        print("vpendant: no lumtra program at %s: build it first" % args.lumtra, file=sys.stderr)
        return 1
    if os.environ.get(INNER) != "1" or "umockdev" not in os.environ.get("LD_PRELOAD", ""):
        relaunch(argv)
    mode = choose_mode(args.mode)
    demo = args.demo or not (sys.stdin.isatty() and sys.stdout.isatty())
    # Ending by a signal goes through the same clean-up as q.
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda *_: sys.exit(1))
    return run(mode, args.lumtra, demo)


def run(mode, lumtra, demo):
    import demo as scripted
    import ui
    from machines import StartError
    from session import Session

    clock = scripted.ReportClock() if demo else None
    try:
        session = Session(mode, lumtra, clock=clock)
    except StartError as exc:
        print("vpendant: %s" % exc, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("vpendant: interrupted while starting", file=sys.stderr)
        return 1
    ok = True
    try:
        print("vpendant: %s" % session.machine.status(), flush=True)
        if demo:
            ok = scripted.run(session, clock, out=lambda line: print(line, flush=True))
        else:
            ui.run(session)
    except KeyboardInterrupt:
        pass
    finally:
        status = session.close()
    what = "lumtra" if mode == "standalone" else "the simulator"
    print("vpendant: %s ended with status %s" % (what, status))
    return 0 if ok and status == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
