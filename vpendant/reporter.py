"""Sends the panel's input report to the emulated pendant at a steady rate.

The real pendant reports about 50 times a second whether or not a control
moved, and lumtra's countdowns count those reports; so does this thread. Each
report's answer (the 20-byte output report) is kept for the display.
"""

import threading
import time

RATE = 50.0
ANSWER_S = 0.25


class Reporter(threading.Thread):
    def __init__(self, pendant, panel, rate=RATE, after_report=None):
        super().__init__(daemon=True, name="reporter")
        self.pendant = pendant
        self.panel = panel
        self.period = 1.0 / rate
        self.after_report = after_report   # called after each report, in this thread
        self.stopping = threading.Event()
        self.output = None                 # the latest output report
        self.report = None                 # the latest input report
        self.answer = None                 # (input report, its answer), the latest pair
        self.sent = 0
        self.answered = 0

    def run(self):
        due = time.monotonic()
        while not self.stopping.is_set():
            self.exchange()
            if self.after_report is not None:
                self.after_report()
            due = max(due + self.period, time.monotonic() - self.period)
            self.stopping.wait(max(0.0, due - time.monotonic()))

    def exchange(self):
        """One report and its answer; the answer, or None if none came in time."""
        report = self.panel.report()
        if not self.pendant.plugged:
            return None
        return self.send(report)

    def send(self, report):
        """Sends ``report`` and keeps it and its answer for the screens; the answer or None."""
        out = self.pendant.send(report, timeout=ANSWER_S)
        self.report = report
        self.sent += 1
        if out is not None:
            self.output = out
            self.answer = (report, out)
            self.answered += 1
        return out

    def stop(self):
        self.stopping.set()
        if self.is_alive():
            self.join(2.0)
