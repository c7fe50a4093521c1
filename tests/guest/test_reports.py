"""Reports between lumtra and the pendant on the kernel's USB stack: one output per
input, a continuous jog pressed and released, a pendant that goes silent, and one that
stops taking output reports (its OUT endpoint NAKs)."""

import time

import pytest

from gadget import pin_time
from reports import report

HELD = report(press=1, asw=1, msw=2, velocity=1234)   # continuous jog on X, button held
RELEASED = report(press=0, asw=1, msw=2, velocity=1234)
PLUS = "lumtra.jog.0.plus"
COUNTER_BYTE = 17
DIRECTION_PINS = ["lumtra.jog.%d.%s" % (axis, way) for axis in range(4)
                  for way in ("plus", "minus")]


def traffic(gadget, since):
    return [e for e in gadget.events(since) if e.kind in ("in", "out")]


@pytest.fixture
def running(plugged, hal, start_lumtra):
    lumtra = start_lumtra()
    assert hal.wait_value("lumtra.is-connected", 1, timeout=15), lumtra.describe()
    assert plugged.wait_event(lambda e: e.kind == "out"), "no output report"
    return lumtra


@pytest.mark.parametrize("period_ms", [0, 5])
def test_each_input_report_gets_one_output_report_before_the_next(plugged, hal, running,
                                                                   period_ms):
    # 0: every poll answered at once, as fast as the bus goes; 5: a pendant with a pace.
    plugged.period(period_ms)
    time.sleep(0.5)
    mark = plugged.mark()
    time.sleep(2.0)
    plugged.silent()
    time.sleep(0.3)                   # the last input's answer
    events = traffic(plugged, mark)
    while events and events[0].kind != "in":
        events.pop(0)
    kinds = "".join("i" if e.kind == "in" else "o" for e in events)
    assert len(kinds) > 40, kinds
    assert kinds == "io" * (len(kinds) // 2), kinds
    counters = [e.data[COUNTER_BYTE] for e in events if e.kind == "out"]
    assert all((b - a) & 0xFF == 1 for a, b in zip(counters, counters[1:])), counters
    print("period %d ms: %d input reports in 2 s, each answered before the next" % (
        period_ms, len(kinds) // 2))


def test_jog_button_pressed_and_released(plugged, hal, running):
    mark = plugged.mark()
    plugged.report(HELD)
    assert hal.wait_value(PLUS, 1, timeout=5)
    assert [p for p in DIRECTION_PINS if hal.get(p)] == [PLUS]
    plugged.report(RELEASED)
    released = plugged.wait_event(lambda e: e.kind == "in" and e.data == RELEASED, since=mark)
    assert released, "the release never reached the host"
    dropped = pin_time(hal, PLUS, 0, timeout=5)
    assert dropped is not None
    print("release report taken to pin 0: %.1f ms" % ((dropped - released.time) * 1000))


def test_silent_pendant_has_its_jog_dropped_after_a_second_and_restored_by_the_next_report(
        plugged, hal, running):
    plugged.report(HELD)
    assert hal.wait_value(PLUS, 1, timeout=5)
    mark = plugged.mark()
    plugged.silent()
    last = [e for e in traffic(plugged, 0) if e.kind == "in"][-1].time
    dropped = pin_time(hal, PLUS, 0, timeout=5)
    assert dropped is not None, "jog still on while the pendant is silent"
    assert 0.9 <= dropped - last, "dropped %.3f s after the last report" % (dropped - last)
    assert hal.get("lumtra.is-connected") == 1
    assert not [e for e in traffic(plugged, mark) if e.kind == "in" and e.time > last]
    plugged.silent(False)
    assert hal.wait_value(PLUS, 1, timeout=5), "the next report did not restore the jog"
    print("silence to jog pin 0: %.0f ms" % ((dropped - last) * 1000))


def test_outputs_not_taken_inputs_still_read_and_a_released_jog_dropped(plugged, hal,
                                                                        running):
    plugged.report(HELD)
    assert hal.wait_value(PLUS, 1, timeout=5)
    plugged.refuse()
    mark = plugged.mark()
    time.sleep(1.5)
    refused = traffic(plugged, mark)
    assert not [e for e in refused if e.kind == "out"], "an output was taken while refusing"
    # Each output that is not taken is cancelled after 250 ms; the next input follows.
    inputs = [e for e in refused if e.kind == "in"]
    assert 3 <= len(inputs) <= 8, inputs
    assert hal.get(PLUS) == 1 and hal.get("lumtra.is-connected") == 1
    release_mark = plugged.mark()
    set_at = time.monotonic()
    plugged.report(RELEASED)
    released = plugged.wait_event(lambda e: e.kind == "in" and e.data == RELEASED,
                                  since=release_mark, timeout=3)
    assert released, "the release was not read while outputs were refused"
    dropped = pin_time(hal, PLUS, 0, timeout=3)
    assert dropped is not None
    # Within the output limit and one report: a link that waited for the output would
    # read nothing, and only the second of silence would drop the jog.
    assert released.time - set_at < 0.6, released.time - set_at
    assert dropped - released.time < 0.2, dropped - released.time
    plugged.refuse(False)
    resumed = plugged.mark()
    time.sleep(1.0)
    after = traffic(plugged, resumed)
    assert len([e for e in after if e.kind == "out"]) > 10, after
    print("release taken %.0f ms after it was set, pin 0 %.1f ms after that; "
          "%d inputs read in 1.5 s of refused outputs" % (
              (released.time - set_at) * 1000,
              (dropped - released.time) * 1000, len(inputs)))

