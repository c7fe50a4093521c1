"""Reports between lumtra and the pendant on the kernel's USB stack: one output per
input, a continuous jog pressed and released, a pendant that goes silent, and one that
stops taking output reports (its OUT endpoint NAKs).

The host's side is read from usbmon (URB submits and completions in the kernel's order);
the gadget's side from its log. dummy_udc keeps one input report in a FIFO, as a
device's endpoint buffer does: the host reads a report one poll after the gadget wrote
it, so a change of the controls reaches the host with the second poll after it at the
latest.
"""

import re
import time

import pytest

from gadget import pin_time
from reports import report
from usbmon import inputs, sequence

HELD = report(press=1, asw=1, msw=2, velocity=1234)   # continuous jog on X, button held
RELEASED = report(press=0, asw=1, msw=2, velocity=1234)
PLUS = "lumtra.jog.0.plus"
COUNTER_BYTE = 17
DIRECTION_PINS = ["lumtra.jog.%d.%s" % (axis, way) for axis in range(4)
                  for way in ("plus", "minus")]


def quiet(gadget):
    """Silences the pendant until every input it gave has been answered."""
    gadget.silent()
    time.sleep(0.3)


@pytest.fixture
def running(plugged, hal, start_lumtra):
    lumtra = start_lumtra()
    assert hal.wait_value("lumtra.is-connected", 1, timeout=15), lumtra.describe()
    assert plugged.wait_event(lambda e: e.kind == "out"), "no output report"
    return lumtra


def test_each_input_report_gets_one_output_report_before_the_next(plugged, hal, running,
                                                                   usbmon):
    quiet(plugged)
    mark, gadget_mark = usbmon.mark(), plugged.mark()
    plugged.silent(False)
    time.sleep(2.0)
    quiet(plugged)
    urbs = sequence(usbmon.urbs(mark))
    # lumtra's input is pending at both ends: each report completes it, is answered by
    # one output that completes, and only then is the next input submitted.
    assert re.fullmatch(r"I(oOiI)*oOi", urbs), urbs
    reports = urbs.count("I")
    assert reports > 40, urbs
    outputs = [e for e in plugged.events(gadget_mark) if e.kind == "out"]
    assert len(outputs) == reports
    counters = [e.data[COUNTER_BYTE] for e in outputs]
    assert all((b - a) & 0xFF == 1 for a, b in zip(counters, counters[1:])), counters
    print("%d reports in 2 s, each answered before the next" % reports)


def test_at_the_full_rate_of_the_bus_inputs_and_outputs_stay_one_to_one(plugged, hal,
                                                                       running):
    # Every poll answered at once: too fast for usbmon's text reader, which drops
    # events when it falls behind, so the gadget counts. Between two quiet moments
    # every report it handed to the controller has reached the host and been answered.
    plugged.period(0)
    quiet(plugged)
    mark = plugged.mark()
    plugged.silent(False)
    time.sleep(2.0)
    quiet(plugged)
    events = plugged.events(mark)
    inputs_given = [e for e in events if e.kind == "in"]
    outputs = [e for e in events if e.kind == "out"]
    assert len(inputs_given) > 400, len(inputs_given)
    assert len(outputs) == len(inputs_given)
    counters = [e.data[COUNTER_BYTE] for e in outputs]
    assert all((b - a) & 0xFF == 1 for a, b in zip(counters, counters[1:])), counters
    print("%d reports in 2 s at the bus's rate, as many answers" % len(outputs))


def test_jog_button_pressed_and_released(plugged, hal, running, usbmon):
    plugged.report(HELD)
    assert hal.wait_value(PLUS, 1, timeout=5)
    assert [p for p in DIRECTION_PINS if hal.get(p)] == [PLUS]
    mark = usbmon.mark()
    plugged.report(RELEASED)
    dropped = pin_time(hal, PLUS, 0, timeout=5)
    assert dropped is not None, "the jog stayed on after the release"
    released = usbmon.released(mark, RELEASED)
    assert released and released.time <= dropped, released
    assert [p for p in DIRECTION_PINS if hal.get(p)] == []
    print("release report at the host to pin 0: %.1f ms" % ((dropped - released.time) * 1000))


def test_silent_pendant_has_its_jog_dropped_after_a_second_and_restored_by_the_next_report(
        plugged, hal, running, usbmon):
    mark = usbmon.mark()
    plugged.report(HELD)
    assert hal.wait_value(PLUS, 1, timeout=5)
    plugged.silent()
    dropped = pin_time(hal, PLUS, 0, timeout=5)
    assert dropped is not None, "jog still on while the pendant is silent"
    last = inputs(usbmon.urbs(mark))[-1].time
    assert 0.9 <= dropped - last, "dropped %.3f s after the last report" % (dropped - last)
    # Not lost, but a pendant whose e-stop cannot act: not connected until it reports.
    assert hal.wait_value("lumtra.is-connected", 0, timeout=5)
    plugged.silent(False)
    assert hal.wait_value(PLUS, 1, timeout=5), "the next report did not restore the jog"
    assert hal.wait_value("lumtra.is-connected", 1, timeout=5)
    print("last report to jog pin 0: %.0f ms" % ((dropped - last) * 1000))


def cancels(urbs):
    """(submit, completion) times of each OUT URB, with whether it was cancelled."""
    pending, done = None, []
    for u in urbs:
        if u.direction != "out":
            continue
        if u.event == "S":
            assert pending is None, "a second output submitted while one was in flight"
            pending = u.time
        elif pending is not None:
            done.append((pending, u.time, u.status == -2))
            pending = None
    return done


def test_outputs_not_taken_inputs_still_read_and_a_released_jog_dropped(plugged, hal,
                                                                        running, usbmon):
    plugged.report(HELD)
    assert hal.wait_value(PLUS, 1, timeout=5)
    plugged.refuse()
    mark = usbmon.mark()
    time.sleep(1.5)
    refused = usbmon.urbs(mark)
    outs = cancels(refused)[1:]      # the first may have been submitted before the refusal
    # Each output the pendant does not take is cancelled at the output limit, and the
    # next input follows at once.
    assert len(outs) >= 3 and all(cancelled for _, _, cancelled in outs), outs
    assert all(0.24 <= end - start < 0.4 for start, end, _ in outs), outs
    assert len(inputs(refused)) >= len(outs), refused
    assert hal.get(PLUS) == 1 and hal.get("lumtra.is-connected") == 1

    mark = usbmon.mark()
    set_at = time.monotonic()
    plugged.report(RELEASED)
    dropped = pin_time(hal, PLUS, 0, timeout=3)
    assert dropped is not None, "the release was not read while outputs were refused"
    released = usbmon.released(mark, RELEASED)
    assert released, "usbmon saw no release"
    read = inputs(usbmon.urbs(mark))
    # The report in the endpoint's buffer goes first, then the release: two output
    # limits at most, each ended by one report.
    assert [u.time for u in read].index(released.time) <= 1, read
    assert released.time - set_at < 0.6, released.time - set_at
    assert dropped - released.time < 0.2, dropped - released.time
    assert all(cancelled for _, _, cancelled in cancels(usbmon.urbs(mark)))

    plugged.refuse(False)
    mark = usbmon.mark()
    time.sleep(1.0)
    resumed = sequence(usbmon.urbs(mark))
    assert resumed.count("O") > 10, resumed
    print("release at the host %.0f ms after it was set, pin 0 %.1f ms after that; "
          "outputs cancelled %.0f ms after their submit" % (
              (released.time - set_at) * 1000, (dropped - released.time) * 1000,
              1000 * sum(end - start for start, end, _ in outs) / len(outs)))
