#!/usr/bin/python3
"""Every include of src/ runs down: a module includes the headers of its own room and of
rooms on lower floors, never one of a room beside it or above it.

  include_floors.py SRC_DIR
  include_floors.py --self-test

A room is a folder of src/ (src/frame/clock.cc is in frame) or a file at its top
(src/lumtra.cc is the room lumtra). FLOORS is the one list of which room stands on which:
a room may use what is below it and knows nothing of what stands on it, so that the
ground floor can be built, tested and read without the pendant's logic, and the
pendant's logic without the recorder or the check. Each include that runs sideways or up,
and each room on no floor, is printed; the exit status is then 1.
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from include_rings import include_graph  # noqa: E402

# Lowest first. Rooms on one floor stand on nothing of each other.
FLOORS = [
    ("frame",),            # HAL pins, the USB link and its device, clock, report buffers, heartbeat
    ("control", "keeper"), # the pendant's controls to outputs; lumtra-keeper, a program of its own
    ("display", "record"), # the pendant's pages; the flight recorder
    ("check",),            # lumtra --check
    ("report_cycle",),     # one report's steps in order, and the outputs' safe state
    ("lumtra",),           # start-up, the run, the end
]


def room(module):
    return module.split("/", 1)[0]


def floor_of():
    return {name: level for level, rooms in enumerate(FLOORS) for name in rooms}


def wrong_arrows(graph):
    """Lines of text, one for each include that does not run down."""
    floors = floor_of()
    found = []
    for module in sorted(graph):
        here = room(module)
        if here not in floors:
            found.append("%s: the room %s is on no floor (FLOORS in %s)" % (
                module, here, os.path.basename(__file__)))
            continue
        for target, where in sorted(graph[module].items(), key=lambda item: item[1]):
            there = room(target)
            if there == here:
                continue
            if there not in floors:
                found.append("%s includes %s.h: the room %s is on no floor" % (where, target, there))
            elif floors[there] == floors[here]:
                found.append("%s includes %s.h: %s and %s stand side by side (floor %d)" % (
                    where, target, here, there, floors[here]))
            elif floors[there] > floors[here]:
                found.append("%s includes %s.h: %s (floor %d) reaches up to %s (floor %d)" % (
                    where, target, here, floors[here], there, floors[there]))
    return found


def main(src):
    graph = include_graph(src)
    if not graph:
        print("include_floors: no sources in %s" % src)
        return 1
    found = wrong_arrows(graph)
    for line in found:
        print(line)
    if not found:
        print("include_floors: %d modules in %d rooms, every include runs down" % (
            len(graph), len({room(m) for m in graph})))
    return 1 if found else 0


# (files of a source tree with the line each includes, what the check must say or None)
SELF_TESTS = [
    ({"control/jog.cc": "frame/pins.h", "frame/pins.h": None}, None),
    ({"frame/clock.cc": "frame/pins.h", "frame/pins.h": None}, None),
    ({"lumtra.cc": "report_cycle.h", "report_cycle.h": None}, None),
    ({"frame/safe.cc": "control/jog.h", "control/jog.h": None},
     "frame/safe.cc:1 includes control/jog.h: frame (floor 0) reaches up to control (floor 1)"),
    ({"record/lines.cc": "check/inputs.h", "check/inputs.h": None},
     "record/lines.cc:1 includes check/inputs.h: record (floor 2) reaches up to check (floor 3)"),
    ({"report_cycle.cc": "lumtra.h", "lumtra.h": None}, "reaches up to lumtra"),
    ({"display/pages.cc": "record/ring.h", "record/ring.h": None},
     "display and record stand side by side (floor 2)"),
    ({"attic/old.cc": "frame/pins.h", "frame/pins.h": None}, "the room attic is on no floor"),
    ({"frame/pins.cc": "attic/old.h"}, "the room attic is on no floor"),
]


def self_test():
    """The check itself on small trees: each wrong arrow found and said, each right one let be."""
    failures = 0
    for files, expected in SELF_TESTS:
        with tempfile.TemporaryDirectory() as src:
            for name, include in files.items():
                os.makedirs(os.path.join(src, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(src, name), "w") as f:
                    if include:
                        f.write('#include "%s"\n' % include)
            said = wrong_arrows(include_graph(src))
        if expected is None and said:
            print("self-test: %s: found %s" % (files, said))
            failures += 1
        elif expected is not None and not any(expected in line for line in said):
            print("self-test: %s: wanted %r, found %s" % (files, expected, said))
            failures += 1
    print("include_floors: self-test, %d of %d cases as expected" % (
        len(SELF_TESTS) - failures, len(SELF_TESTS)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(self_test() if sys.argv[1:] == ["--self-test"] else main(sys.argv[1]))
