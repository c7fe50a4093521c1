"""The component as a machine meets it: LinuxCNC started before the pendant is plugged
in, a pendant that falls silent in the middle of a jog, and the command line."""

import errno
import re
import signal
import time
from pathlib import Path

import pytest

from link_reports import DIRECTION_PINS, cont_jog, counter, exchange, mpg_jog, report

REPO = Path(__file__).resolve().parents[2]
CONNECTED = "lumtra.is-connected"
WAITING_LINE = "lumtra: no pendant 04d8:fce2 plugged in; waiting for it\n"
FOUND_LINE = "lumtra: pendant connected\n"
EN = 0x40

# Outputs that the component drives and that must all be 0 while it has no pendant.
MOVING_OR_COMMANDING = DIRECTION_PINS + [
    "lumtra.axis.%d.jog-enable" % n for n in range(4)] + [
    "lumtra.%s.count.enable" % o for o in (
        "feed-override", "spindle-override", "rapid-override", "max-velocity")] + [
    "lumtra.zero-%s" % a for a in "xyza"] + [
    "lumtra.go-to-zero", "lumtra.estop.activate", "lumtra.estop.reset",
    "lumtra.machine.on", "lumtra.machine.off", "lumtra.spindle.start", "lumtra.spindle.stop"] + [
    "lumtra.program.%s" % c for c in ("pause", "resume", "run", "stop")]


def project_version():
    cmake = (REPO / "CMakeLists.txt").read_text()
    return re.search(r"project\(lumtra VERSION ([0-9.]+)", cmake).group(1)


@pytest.fixture
def unplugged(pendant):
    pendant.unplug()
    return pendant


def test_without_a_pendant_it_is_ready_and_waits_then_opens_it(unplugged, hal, start_lumtra):
    pendant = unplugged
    lumtra = start_lumtra()
    assert lumtra.wait_output(WAITING_LINE)
    time.sleep(0.3)
    assert lumtra.alive()
    assert "ERROR" not in lumtra.stderr and lumtra.stderr == WAITING_LINE
    assert hal.get(CONNECTED) == 0
    assert [hal.get(pin) for pin in MOVING_OR_COMMANDING] == [0] * len(MOVING_OR_COMMANDING)
    # The whole pin set is there for the HAL file's nets.
    assert len(hal.pins("lumtra.")) + len(hal.pins("stepsize-")) + len(hal.pins("axis_")) == 84

    start = time.monotonic()
    pendant.replug()
    out = exchange(pendant, mpg_jog(77))      # the wheel's start value, not a jog
    plugged_to_report = time.monotonic() - start
    assert counter(out) == 0
    assert hal.get(CONNECTED) == 1 and hal.get("lumtra.jog-counts") == 0
    assert counter(exchange(pendant, mpg_jog(80))) == 1
    assert hal.get("lumtra.jog-counts") == 3
    assert lumtra.wait_output(FOUND_LINE)
    assert lumtra.stderr == WAITING_LINE + FOUND_LINE
    print("plug to first output report: %.3f s" % plugged_to_report)


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["TERM", "INT", "HUP"])
def test_a_stop_while_waiting_for_the_pendant_ends_at_once(unplugged, hal, start_lumtra,
                                                           signum):
    lumtra = start_lumtra()
    assert lumtra.wait_output(WAITING_LINE)
    time.sleep(0.2)
    start = time.monotonic()
    lumtra.send_signal(signum)
    assert lumtra.wait(2) == 0, lumtra.describe()
    assert time.monotonic() - start < 0.5
    assert not hal.exists("lumtra") and not hal.pins("lumtra.") and not hal.pins("stepsize-")


def slow_jog(wheel, press):
    return report(wheel=wheel, press=press, asw=1, msw=2, flags=EN, velocity=1234)


def pct_jog(wheel, press):
    return report(wheel=wheel, press=press, asw=2, msw=3)


@pytest.mark.parametrize("held, pin", [
    (lambda w: cont_jog(w, press=1, asw=1), "lumtra.jog.0.plus"),
    (lambda w: slow_jog(w, press=1), "lumtra.jog.0.plus"),
    (lambda w: pct_jog(w, press=1), "lumtra.jog.1.plus"),
], ids=["continuous", "slow", "percentage"])
def test_a_silent_pendant_stops_the_jog_and_the_next_report_restores_it(
        pendant, hal, lumtra, held, pin):
    hal.set("axis_0_max_velocity", 25.0)
    hal.set("axis_1_max_velocity", 25.0)
    exchange(pendant, mpg_jog(10))
    last = counter(exchange(pendant, held(10)))
    assert hal.get(pin) == 1
    assert pendant.wait_in_pending(2)
    submitted = pendant.in_submitted

    start = time.monotonic()
    assert hal.wait_value(pin, 0, timeout=3)
    dropped_after = time.monotonic() - start
    assert 0.8 <= dropped_after <= 1.5, dropped_after
    assert [hal.get(p) for p in DIRECTION_PINS] == [0] * 8
    # Not unplugged, but no pendant the operator can count on: still enabled, no report
    # cycle, the same transfer, and lumtra.is-connected at 0 until the next report.
    assert hal.get(CONNECTED) == 0
    assert pendant.in_submitted == submitted and len(pendant.outputs) == last + 1
    assert "disconnected" not in lumtra.stderr

    # The button was held all along: the next report turns the jog on again.
    assert counter(exchange(pendant, held(10))) == last + 1
    assert hal.get(pin) == 1 and hal.get(CONNECTED) == 1
    print("silent pendant: jog dropped after %.3f s" % dropped_after)


def test_time_lumtra_did_not_run_is_not_counted_as_the_pendants_silence(pendant, hal, lumtra):
    # Stopped 0.6 s into the silence for 0.8 s: the second of silence runs out while the
    # process cannot act, and is counted on from where it stood when it runs again. (Not
    # at once, which after a stop the guard would take for a new press once the next
    # report sets the pin again; not a whole second from the SIGCONT either.)
    hal.set("axis_0_max_velocity", 25.0)
    exchange(pendant, mpg_jog(10))
    exchange(pendant, cont_jog(10, press=1, asw=1))
    assert pendant.wait_in_pending(2)
    silent = time.monotonic()
    time.sleep(0.6)
    lumtra.send_signal(signal.SIGSTOP)
    time.sleep(0.8)
    assert hal.get("lumtra.jog.0.plus") == 1
    lumtra.send_signal(signal.SIGCONT)
    resumed = time.monotonic()
    assert hal.wait_value("lumtra.jog.0.plus", 0, timeout=3)
    dropped = time.monotonic()
    print("silent, stopped 0.8 s: jog dropped %.3f s after the last report, %.3f s after "
          "SIGCONT" % (dropped - silent, dropped - resumed))
    assert 0.2 <= dropped - resumed <= 0.75, (dropped - silent, dropped - resumed)
    assert hal.get(CONNECTED) == 0


def test_a_stop_without_a_jog_is_not_the_pendants_silence_either(pendant, hal, lumtra):
    # Stopped 0.3 s into a silence for 1.2 s, no jog held: the second runs out while
    # the process cannot act; counted afresh from the SIGCONT, the pendant stays
    # connected until it has been silent for a second of lumtra's own.
    exchange(pendant, mpg_jog(10))
    assert pendant.wait_in_pending(2)
    time.sleep(0.3)
    lumtra.send_signal(signal.SIGSTOP)
    time.sleep(1.2)
    lumtra.send_signal(signal.SIGCONT)
    resumed = time.monotonic()
    assert hal.wait_value(CONNECTED, 0, timeout=3)
    dropped = time.monotonic() - resumed
    print("silent, no jog, stopped 1.2 s: not connected %.3f s after SIGCONT" % dropped)
    assert 0.8 <= dropped <= 1.5, dropped
    assert lumtra.stderr.count("no report from the pendant for a second") == 1
    exchange(pendant, mpg_jog(10))
    assert hal.get(CONNECTED) == 1


def test_steady_reports_150_ms_apart_never_drop_the_jog(pendant, hal, lumtra):
    hal.set("axis_0_max_velocity", 25.0)
    exchange(pendant, mpg_jog(10))
    exchange(pendant, cont_jog(10, press=1, asw=1))
    samples = []
    end = time.monotonic() + 3.0
    while time.monotonic() < end:
        next_report = time.monotonic() + 0.15
        while time.monotonic() < next_report:
            samples.append(hal.get("lumtra.jog.0.plus"))
            time.sleep(0.01)
        exchange(pendant, cont_jog(10, press=1, asw=1))
    assert len(samples) > 100 and set(samples) == {1}


HEARTBEAT = "lumtra.heartbeat"


def beats_over(hal, seconds, interval=0.005):
    """The heartbeat's changes during ``seconds``: (time seen, value) of each."""
    changes, value = [], hal.get(HEARTBEAT)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        now = hal.get(HEARTBEAT)
        if now != value:
            changes.append((time.monotonic(), now))
            value = now
        time.sleep(interval)
    return changes


def beat_gaps(changes):
    """From one change seen to the next, the time per beat counted between them: the
    time between two beats, or at least the longest of them. A test held off the CPU
    sees several beats at once, not a gap that lumtra never left."""
    return [(tb - ta) / ((vb - va) & 0xFFFFFFFF)
            for (ta, va), (tb, vb) in zip(changes, changes[1:])]


def beats_in(changes):
    return (changes[-1][1] - changes[0][1]) & 0xFFFFFFFF if changes else 0


# lumtra_guard reads a beat in every report as the pendant's e-stop able to act, and
# trips a held jog when the heartbeat stands still for 0.2 s: it must beat with every
# report, and steadily through a held jog whether the pendant reports or not; with no
# report and no jog, not at all.
def test_the_heartbeat_beats_every_report_and_through_a_held_jog(pendant, hal, lumtra):
    hal.set("axis_0_max_velocity", 25.0)
    exchange(pendant, mpg_jog(10))
    assert beats_over(hal, 0.4) == []                         # idle, pendant silent
    before = hal.get(HEARTBEAT)
    for n in range(30):                                       # hand-wheel reports, no jog
        exchange(pendant, mpg_jog(10))
        assert (hal.get(HEARTBEAT) - before) & 0xFFFFFFFF == n + 1
    assert beats_over(hal, 0.1) == []
    before = hal.get(HEARTBEAT)

    # Reports every 10 ms with the button held: a beat per report.
    first = time.monotonic()
    exchange(pendant, cont_jog(10, press=1, asw=1))
    assert hal.get(HEARTBEAT) != before                       # at once on the press
    changes, reports = [(time.monotonic(), hal.get(HEARTBEAT))], 1
    while time.monotonic() - first < 1.0:
        exchange(pendant, cont_jog(10, press=1, asw=1))
        reports += 1
        if hal.get(HEARTBEAT) != changes[-1][1]:
            changes.append((time.monotonic(), hal.get(HEARTBEAT)))
        time.sleep(0.01)
    assert beats_in(changes) >= reports - 1, (reports, changes)
    reporting = beat_gaps(changes)
    assert max(reporting) < 0.15, reporting

    # The pendant falls silent with the button held: the link wakes for the beat until
    # it drops the jog after a second, then the beat stops with it.
    silent = beats_over(hal, 0.7)
    assert hal.get("lumtra.jog.0.plus") == 1
    assert beats_in(silent) >= 8, silent
    assert max(beat_gaps(silent)) < 0.15, beat_gaps(silent)
    assert hal.wait_value("lumtra.jog.0.plus", 0, timeout=2)
    time.sleep(0.1)
    assert beats_over(hal, 0.5) == []
    print("heartbeat period: %.1f ms mean, %.1f ms longest with reports; "
          "%.1f ms mean, %.1f ms longest with the pendant silent" % (
              1000 * (changes[-1][0] - changes[0][0]) / beats_in(changes),
              1000 * max(reporting),
              1000 * (silent[-1][0] - silent[0][0]) / beats_in(silent),
              1000 * max(beat_gaps(silent))))


# With no jog held too, a pendant silent for a second is said on lumtra.is-connected, so
# that the guard tells it from a lumtra that stopped running; reports at the pendant's
# half-second clock never say it.
@pytest.mark.parametrize("gap, silenced", [(0.45, False), (1.3, True)], ids=["clock", "silent"])
def test_a_silent_pendant_is_not_connected_until_it_reports_again(pendant, hal, lumtra, gap, silenced):
    exchange(pendant, mpg_jog(10))
    seen = set()
    for _ in range(3):
        end = time.monotonic() + gap
        while time.monotonic() < end:
            seen.add(hal.get(CONNECTED))
            time.sleep(0.01)
        beat = hal.get(HEARTBEAT)
        exchange(pendant, mpg_jog(10))
        assert hal.get(CONNECTED) == 1 and hal.get(HEARTBEAT) != beat
    assert seen == ({0, 1} if silenced else {1}), seen
    assert lumtra.stderr.count("no report from the pendant for a second") == (3 if silenced else 0)
    assert "disconnected" not in lumtra.stderr


def test_help_and_version_print_and_touch_nothing(pendant, hal, run_lumtra):
    helped = run_lumtra(args=["--help"])
    assert helped.returncode == 0 and helped.stderr == ""
    for words in ["USB pendant 04d8:fce2", "takes no configuration", "loadusr -W lumtra",
                  "man lumtra", "--version"]:
        assert words in helped.stdout
    versioned = run_lumtra(args=["--version"])
    assert versioned.returncode == 0 and versioned.stderr == ""
    assert versioned.stdout == "lumtra %s\n" % project_version()
    assert not hal.exists("lumtra") and not hal.pins("lumtra.")
    assert ("CLAIMINTERFACE", 0) not in pendant.log and not pendant.outputs


@pytest.mark.parametrize("args", [["-h"], ["extra"], ["--help", "-v"], [""]],
                         ids=["dash-h", "word", "after-help", "empty"])
def test_any_other_argument_is_an_error_that_names_it(pendant, hal, run_lumtra, args):
    failed = run_lumtra(args=args)
    bad = [a for a in args if a not in ("--help", "--version")][0]
    assert failed.returncode == 1
    assert failed.stdout == ""
    assert failed.stderr == ("lumtra: ERROR: unknown argument '%s': lumtra takes no "
                             "configuration (see lumtra --help)\n" % bad)
    assert not hal.exists("lumtra") and ("CLAIMINTERFACE", 0) not in pendant.log


def test_a_pendant_held_by_another_program_is_tried_every_second_and_said_once(
        unplugged, hal, start_lumtra):
    pendant = unplugged
    lumtra = start_lumtra()
    assert lumtra.wait_output(WAITING_LINE)
    pendant.fail_ioctl("CLAIMINTERFACE", errno.EBUSY, count=3)
    start = time.monotonic()
    pendant.replug()
    assert hal.wait_value(CONNECTED, 1, timeout=6), lumtra.stderr
    took = time.monotonic() - start
    assert 1.8 <= took <= 4.0, took                 # three refusals, a second apart
    busy = ("lumtra: cannot claim interface 0 of the pendant: LIBUSB_ERROR_BUSY "
            "(in use by another program: run lumtra --check); trying again\n")
    assert lumtra.stderr == WAITING_LINE + busy + FOUND_LINE
    assert counter(exchange(pendant, mpg_jog(5))) == 0
