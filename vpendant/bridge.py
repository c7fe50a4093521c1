"""The virtual pendant's eyes inside the simulator: relays HAL pins over a socket.

The virtual pendant runs outside the simulator's namespaces (it owns the
emulated pendant, which has to exist before LinuxCNC starts lumtra), so it
cannot see that HAL. tools/sim/run-sim runs this program inside them:

    bridge.py SOCKET

It connects to SOCKET, a Unix socket of the virtual pendant's, and speaks JSON
lines. In: {"watch": [pin, ...]} (the pins to report) and {"set": [pin,
value]}. Out, every 50 ms: {"pins": {pin: value or null}}; {"error": text}
when a set fails. It ends when the socket closes, or on SIGTERM.
"""

import json
import select
import signal
import socket
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools" / "pendant"))
from halview import HalView  # noqa: E402

PERIOD_S = 0.05


def snapshot(hal, pins):
    values = {}
    for pin in pins:
        try:
            values[pin] = hal.get(pin)
        except RuntimeError:
            values[pin] = None
    return values


def handle(hal, message, pins, out):
    if "watch" in message:
        pins[:] = message["watch"]
    if "set" in message:
        pin, value = message["set"]
        try:
            hal.set(pin, value)
        except RuntimeError as exc:
            out.write(json.dumps({"error": "set %s %s: %s" % (pin, value, exc)}) + "\n")


def serve(conn, hal):
    pins, pending = [], b""
    out = conn.makefile("w")
    due = time.monotonic()
    while True:
        ready, _, _ = select.select([conn], [], [], max(0.0, due - time.monotonic()))
        if ready:
            data = conn.recv(65536)
            if not data:
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                handle(hal, json.loads(line), pins, out)
        if time.monotonic() >= due:
            due = max(due + PERIOD_S, time.monotonic())
            try:
                out.write(json.dumps({"pins": snapshot(hal, pins)}) + "\n")
                out.flush()
            except OSError:
                return


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: bridge.py SOCKET")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(sys.argv[1])
    hal = HalView("vpendant-bridge")
    try:
        serve(conn, hal)
    finally:
        hal.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
