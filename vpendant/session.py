"""One run of the virtual pendant: the emulated pendant, the machine side, the reports.

The process must run under umockdev-wrapper (the emulated pendant's preload)
and, for the standalone machine, in an IPC namespace of its own; vpendant.py
sees to both. Everything the run makes lives in one temporary directory
(the pendant's testbed, lumtra's logs, the bridge's socket) that ``close()``
removes.
"""

import os
import shutil
import tempfile

from machines import Command, Simulated, Standalone
from panel import Panel
from pendant import Pendant
from reporter import RATE, Reporter
from view import PINS


def _make_pendant(workdir):
    # The testbed goes into our directory: the simulator's private /tmp keeps
    # only the directories it is told about.
    saved = os.environ.get("TMPDIR")
    os.environ["TMPDIR"] = workdir
    try:
        return Pendant()
    finally:
        if saved is None:
            del os.environ["TMPDIR"]
        else:
            os.environ["TMPDIR"] = saved


class Session:
    def __init__(self, mode, lumtra, rate=RATE, clock=None, command=None, replay=None):
        """``replay``: (events, speed, step) to play a recording instead of the panel."""
        self.workdir = tempfile.mkdtemp(prefix="vpendant-")
        os.chmod(self.workdir, 0o755)
        self.pendant = None
        self.machine = None
        try:
            self.pendant = _make_pendant(self.workdir)
            self.panel = Panel(clock=clock)
            if mode == "command":
                self.machine = Command(self.pendant, command)
            elif mode == "sim":
                self.machine = Simulated(self.pendant, lumtra, self.workdir, PINS)
            else:
                self.machine = Standalone(self.pendant, lumtra, self.workdir)
        except BaseException:
            self._release()
            raise
        if replay:
            from replay import Replayer

            events, speed, step = replay
            self.reporter = Replayer(self.pendant, self.panel, events, speed, step,
                                     after_report=self.machine.tick)
        else:
            self.reporter = Reporter(self.pendant, self.panel, rate,
                                     after_report=self.machine.tick)

    def get(self, pin):
        return self.machine.get(pin)

    def toggle_plug(self):
        if self.pendant.plugged:
            self.pendant.unplug()
        else:
            self.pendant.replug()

    def close(self):
        """Ends lumtra (SIGTERM) and everything else; lumtra's exit status."""
        self.reporter.stop()
        status = self.machine.stop()
        self.machine = None
        self._release()
        return status

    def _release(self):
        if self.machine is not None:
            self.machine.stop()
        if self.pendant is not None:
            self.pendant.close()
        shutil.rmtree(self.workdir, ignore_errors=True)
