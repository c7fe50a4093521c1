#!/usr/bin/python3
"""The virtual pendant of a source tree: play the USB pendant while lumtra runs.

    vpendant/vpendant.py [--sim | --standalone] [--window | --terminal | --demo]
                         [--lumtra PATH]

The emulated pendant (tools/pendant) stands in for the hardware; lumtra talks
to it through the real libusb. The window (or the terminal screen) shows the
pendant's display as lumtra writes it, and takes the wheel, the selectors and
the buttons from the mouse and the keys.

  --standalone  lumtra in a private HAL of its own, with a small machine model
                that moves the axes, overrides and states by lumtra's outputs
  --sim         LinuxCNC's simulator (tools/sim/run-sim, as root), with lumtra
                loaded by examples/lumtra.hal: the wheel jogs the simulated mill
  (neither)     the simulator when it can run here, else standalone
  --window      the pendant in a window (window.py); the default where a
                display can be opened
  --terminal    the terminal screen (ui.py), with lumtra's main pins; the
                default on a terminal without a display
  --demo        no screen: a short scripted run that prints each report's
                display line and pins; the default when stdin or stdout is
                not a terminal and there is no display
  --lumtra PATH the program (default $LUMTRA_BIN, else $LUMTRA_BUILD/lumtra,
                else build/lumtra)

lumtra-vpendant, beside this file, is the program users run with their own
LinuxCNC configuration. This one re-runs itself in an IPC namespace of its own
under umockdev-wrapper, as the integration tests do, so its HAL and USB bus are
nobody else's. Exit status: 0 after q (or a demo in which every report was
answered), 1 when something failed, 2 for bad usage.
"""

import argparse
import os
import signal
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(HERE))
import launch  # noqa: E402

launch.add_module_paths()


def default_lumtra():
    if os.environ.get("LUMTRA_BIN"):
        return os.environ["LUMTRA_BIN"]
    return str(Path(os.environ.get("LUMTRA_BUILD", REPO / "build")) / "lumtra")


def parse(argv):
    parser = argparse.ArgumentParser(prog="vpendant", description="the virtual pendant")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--sim", dest="mode", action="store_const", const="sim")
    where.add_argument("--standalone", dest="mode", action="store_const", const="standalone")
    screen = parser.add_mutually_exclusive_group()
    screen.add_argument("--window", dest="screen", action="store_const", const="window")
    screen.add_argument("--terminal", dest="screen", action="store_const", const="terminal")
    screen.add_argument("--demo", dest="screen", action="store_const", const="demo")
    parser.add_argument("--lumtra", default=default_lumtra())
    args = parser.parse_args(argv)
    args.lumtra = os.path.abspath(args.lumtra)
    return args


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
    if not launch.is_inner():
        launch.relaunch(Path(__file__).resolve(), argv, private_ipc=True)
    mode = choose_mode(args.mode)
    screen = args.screen or choose_screen()
    # Ending by a signal goes through the same clean-up as q.
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda *_: sys.exit(1))
    return run(mode, args.lumtra, screen)


def choose_screen():
    import window

    if window.can_open() is None:
        return "window"
    return "terminal" if sys.stdin.isatty() and sys.stdout.isatty() else "demo"


def run(mode, lumtra, screen):
    import demo as scripted
    import ui
    import window
    from machines import StartError
    from session import Session

    demo = screen == "demo"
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
        elif screen == "window":
            window.run(session)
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
