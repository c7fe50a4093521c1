"""Plays a recording of lumtra's flight recorder back through the emulated pendant.

A recording (lumtra on SIGUSR1, or lumtra --check --record) has one event a line:
``TIME in HEX  meaning`` for each input report, ``TIME out HEX  meaning`` for the
answer lumtra gave it, ``TIME lost`` and ``TIME connected`` for the link. The
``Replayer`` sends the input reports at their recorded times (divided by a speed, or
one at a time on request), unplugs and plugs the pendant back where the link was
lost and found again, sets the panel to each report's controls so that the window
shows them, and compares each answer with the recorded one byte for byte.
"""

import os
import re
import statistics
import threading
import time

from panel import DCLICK, EN, ES, HALF_SEC, OL
from reporter import Reporter

EVENT = re.compile(r"^(\d+)\.(\d{6}) (in|out|lost|connected)\b *((?:[0-9a-f]{2} )*[0-9a-f]{2})?")
READY_S = 30.0        # lumtra (or COMMAND's LinuxCNC) must ask for a report by then
DIFFERENCES_KEPT = 5  # shown in the summary
HEADER_END = "# time direction "  # the last line of a recording's header

# The longest recording lumtra writes, from its flight recorder (src/record/): the ring
# keeps at most RING_SLOTS events (ring.h), a minute of reports at the pendant's 1,000 a
# second and some; each is written as at most three lines (in, out, pins) of at most
# EVENT_TEXT_MAX - 1 bytes together (lines.h), after a header of a few lines whose longest,
# the pendant's description, is under 1 kB (writer.cc, pendant_info.cc). A file beyond
# these, with room to spare, is no recording of lumtra's: it is refused as it is read,
# before it can fill the memory, and a file without end (/dev/zero) ends the read too.
RING_SLOTS = 65536
EVENT_TEXT_MAX = 1024
LINE_MAX = 4 * EVENT_TEXT_MAX                         # bytes of one line, its newline too
FILE_MAX_LINES = 4 * RING_SLOTS                       # three an event, and the header's
FILE_MAX_BYTES = RING_SLOTS * EVENT_TEXT_MAX + (1 << 20)  # 65 MiB: the header, and edits


class RecordingError(Exception):
    pass


def _lines(path, f):
    """(number, text) of each line; RecordingError for what no recording of lumtra holds."""
    total = 0
    number = 0
    while True:
        raw = f.readline(LINE_MAX + 1)
        if not raw:
            return
        number += 1
        total += len(raw)
        if b"\0" in raw:
            raise RecordingError("%s:%d: a binary file, not a recording (a NUL byte in it)"
                                 % (path, number))
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as exc:
            # A line cut at LINE_MAX may end inside a character: too long, not binary.
            if len(raw) <= LINE_MAX or exc.end < len(raw):
                raise RecordingError("%s:%d: a binary file, not a recording (byte 0x%02x is no "
                                     "text)" % (path, number, raw[exc.start]))
        if len(raw) > LINE_MAX:
            raise RecordingError("%s:%d: a line longer than %d bytes: lumtra writes none so long"
                                 % (path, number, LINE_MAX))
        if total > FILE_MAX_BYTES:
            raise RecordingError("%s:%d: longer than any recording lumtra writes (%d bytes at "
                                 "most)" % (path, number, FILE_MAX_BYTES))
        if number > FILE_MAX_LINES:
            raise RecordingError("%s:%d: longer than any recording lumtra writes (%d lines at "
                                 "most)" % (path, number, FILE_MAX_LINES))
        if not text.endswith("\n"):
            raise RecordingError("%s:%d: truncated: its last line ends without a newline"
                                 % (path, number))
        yield number, text


def _open(path):
    try:
        f = open(path, "rb")
        size = os.fstat(f.fileno()).st_size
    except OSError as exc:
        raise RecordingError("cannot read %s: %s" % (path, exc.strerror))
    if size > FILE_MAX_BYTES:
        f.close()
        raise RecordingError("%s: longer than any recording lumtra writes (%d bytes at most): "
                             "%d bytes" % (path, FILE_MAX_BYTES, size))
    return f


def read(path):
    """[(time in µs, kind, bytes or None, recorded answer or None)]: the events to play."""
    events = []
    check_run = False
    unanswered = None  # the line of the last input report while its answer is to come
    in_header = False  # within the header lumtra writes, before its last line
    with _open(path) as f:
        for number, text in _lines(path, f):
            # lumtra --check answers with a display of its own: its answers are not the
            # component's, so only its input reports are played.
            if number == 1:
                check_run = "of lumtra --check" in text
                in_header = text.startswith("# lumtra ") and " flight recording" in text
            elif in_header and text.startswith(HEADER_END):
                in_header = False
            m = EVENT.match(text)
            if not m:
                continue
            t = int(m.group(1)) * 1000000 + int(m.group(2))
            kind, raw = m.group(3), bytes.fromhex(m.group(4) or "")
            if kind == "in" and len(raw) != 8:
                raise RecordingError("%s:%d: an input report of %d bytes" % (path, number, len(raw)))
            unanswered = number if kind == "in" else None
            if kind == "out":
                if check_run:
                    continue
                if events and events[-1][1] == "in" and events[-1][3] is None:
                    events[-1] = events[-1][:3] + (raw,)
                continue
            events.append((t, kind, raw if kind == "in" else None, None))
    # lumtra writes each input report and its answer together: a file that ends between
    # them was cut short.
    if unanswered is not None:
        raise RecordingError("%s:%d: truncated: the last input report has no answer after it"
                             % (path, unanswered))
    if in_header:
        raise RecordingError("%s: truncated: it ends inside its header" % path)
    if not any(e[1] == "in" for e in events):
        raise RecordingError("%s: no input reports in it" % path)
    return events


def controls(report):
    """The panel's fields for one input report."""
    return dict(wheel=report[0], press=bool(report[1]), asw=report[2] & 0x0F,
                offline=bool(report[2] & OL), estop=bool(report[2] & ES),
                en=bool(report[2] & EN), dclick_held=bool(report[2] & DCLICK),
                msw=report[3] & 0x0F, velocity=report[4] << 8 | report[5])


class Replayer(Reporter):
    """A Reporter that sends the recorded reports at their times, not the panel's."""

    def __init__(self, pendant, panel, events, speed=1.0, step=False, after_report=None):
        super().__init__(pendant, panel, after_report=after_report)
        self.name = "replay"
        self.events = events
        self.speed = speed
        self.stepping = step
        self.next = threading.Event()
        self.finished = threading.Event()
        self.same = 0
        self.differences = []      # (recorded time µs, recorded answer, replayed answer)
        self.different = 0
        self.unanswered = 0
        self.sent_at = []          # monotonic s at which each report was sent
        self.recorded_times = []   # and its recorded time, µs
        self.total = sum(1 for e in events if e[1] == "in")
        self.compared = any(e[3] is not None for e in events)  # False for a check run's
        self.error = None
        self.half = False
        panel.clock = lambda: self.half

    def step(self):
        self.next.set()

    def status(self):
        state = "done" if self.finished.is_set() else (
            "step: n for the next report" if self.stepping else "x%g" % self.speed)
        return "replay %d/%d reports (%s): %d answers as recorded, %d different" % (
            self.sent, self.total, state, self.same, self.different + self.unanswered)

    def _wait_ready(self):
        deadline = time.monotonic() + READY_S
        while not self.stopping.is_set():
            if self.pendant.plugged and self.pendant.wait_in_pending(0.2):
                return True
            if time.monotonic() >= deadline:
                self.error = "lumtra asked for no report within %.0f s" % READY_S
                return False
        return False

    def _wait_turn(self, start, first_us, t_us, kind):
        if self.stepping and kind != "in":
            return not self.stopping.is_set()
        if self.stepping:
            while not self.stopping.is_set():
                if self.next.wait(0.1):
                    self.next.clear()
                    return True
            return False
        due = start + (t_us - first_us) / 1e6 / self.speed
        while not self.stopping.is_set():
            left = due - time.monotonic()
            if left <= 0:
                return True
            # The last millisecond spun away: a sleep ends a scheduler tick late.
            if left > 0.002:
                self.stopping.wait(left - 0.001)
        return False

    def _play(self, report, recorded):
        self.panel.set(**controls(report))
        self.half = bool(report[3] & HALF_SEC)
        self.sent_at.append(time.monotonic())
        out = self.send(report)
        if recorded is None:
            return
        if out == recorded:
            self.same += 1
            return
        if out is None:
            self.unanswered += 1
        else:
            self.different += 1
        if len(self.differences) < DIFFERENCES_KEPT:
            self.differences.append((self.sent, recorded, out))

    def run(self):
        try:
            if not self._wait_ready():
                return
            first_us = self.events[0][0]
            start = time.monotonic()
            for t_us, kind, report, recorded in self.events:
                if not self._wait_turn(start, first_us, t_us, kind):
                    return
                if kind == "lost" and self.pendant.plugged:
                    self.pendant.unplug()
                elif kind == "connected" and not self.pendant.plugged:
                    self.pendant.replug()
                    if not self._wait_ready():
                        return
                elif kind == "in":
                    self.recorded_times.append(t_us)
                    self._play(report, recorded)
                    if self.after_report is not None:
                        self.after_report()
        finally:
            self.finished.set()

    def timing(self):
        """(median, 99th percentile, largest) of |replayed gap x speed - recorded gap| in ms,
        or None."""
        if self.stepping or len(self.sent_at) < 2:
            return None
        errors = []
        for i in range(1, len(self.sent_at)):
            recorded = (self.recorded_times[i] - self.recorded_times[i - 1]) / 1e3
            replayed = (self.sent_at[i] - self.sent_at[i - 1]) * 1e3 * self.speed
            errors.append(abs(replayed - recorded))
        errors.sort()
        return (statistics.median(errors), errors[min(len(errors) - 1, len(errors) * 99 // 100)],
                errors[-1])

    def summary(self):
        lines = []
        if self.error:
            lines.append("replay: %s" % self.error)
        if self.compared:
            lines.append("replay: %d of %d input reports sent; answers: %d as recorded, %d different,"
                         " %d missing" % (self.sent, self.total, self.same, self.different,
                                          self.unanswered))
        else:
            lines.append("replay: %d of %d input reports sent, %d answered; answers not compared: "
                         "a recording of lumtra --check holds the check's own display" % (
                             self.sent, self.total, self.answered))
        timing = self.timing()
        if timing:
            lines.append("replay: gaps between reports, replayed against recorded: median "
                         "error %.3f ms, 99th percentile %.3f ms, largest %.3f ms" % timing)
        for number, recorded, out in self.differences:
            lines.append("replay: report %d: recorded %s" % (number, recorded.hex(" ")))
            lines.append("replay: %s    replayed %s" % (" " * len(str(number)),
                                                        out.hex(" ") if out else "no answer"))
        return "\n".join(lines)
