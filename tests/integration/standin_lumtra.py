#!/usr/bin/python3
"""A stand-in for lumtra under lumtra-keeper, for what the real one cannot be made to do
on cue: die while it is ending.

It is a component named lumtra in the HAL, notes each start's pid in the file named by
its argument, says it is ready on the keeper's socket, and, asked to stop (SIGTERM),
notes the stop there as lumtra does and then dies by SIGKILL, as a lumtra would that
was killed because its end took too long.
"""

import os
import signal
import socket
import sys

import hal

with open(sys.argv[1], "a") as starts:
    starts.write("%d\n" % os.getpid())
comp = hal.component("lumtra")
comp.newpin("is-connected", hal.HAL_BIT, hal.HAL_OUT)
comp.ready()
keeper = socket.socket(fileno=int(os.environ["LUMTRA_READY_FD"]))
keeper.send(b"r")


def end(signum, frame):
    keeper.send(b"s")
    os.kill(os.getpid(), signal.SIGKILL)


signal.signal(signal.SIGTERM, end)
while True:
    signal.pause()
