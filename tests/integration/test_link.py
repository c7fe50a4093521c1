"""The USB link of the real lumtra against the emulated pendant, in a real HAL:
transfers that fail, a pendant that goes and comes back, and the orderly end."""

import errno
import signal
import time

import pytest

from link_reports import (DIRECTION_PINS, FailingInput, cont_jog, counter, exchange,
                          machine_power, mpg_jog, next_counter)

CONNECTED = "lumtra.is-connected"
LOST_LINE = "lumtra: pendant disconnected, waiting for it"
FOUND_LINE = "lumtra: pendant connected"


def quiet(pendant, seconds):
    """Lets ``seconds`` pass without feeding the component anything."""
    pendant.wait_for(lambda: False, seconds)


def no_output_follows(pendant, seconds=0.5):
    return pendant.take_output(seconds) is None


def short_report(pendant):
    pendant.short_next(3)
    pendant.put_input(mpg_jog(60))


def failed_report(pendant):
    pendant.fail_next_in(errno.EPROTO)


def withheld_report(pendant):
    # The pendant says nothing for longer than the component's waits last.
    quiet(pendant, 1.0)


@pytest.mark.parametrize("fault", [short_report, failed_report, withheld_report],
                         ids=["short", "failed", "timed-out"])
def test_an_incomplete_input_runs_no_report_cycle(pendant, hal, lumtra, fault):
    exchange(pendant, mpg_jog(50))                  # the wheel's start value
    last = counter(exchange(pendant, mpg_jog(51)))
    counts = hal.get("lumtra.jog-counts")
    assert counts == 1
    assert pendant.wait_in_pending(2)
    submitted = pendant.in_submitted

    fault(pendant)

    assert no_output_follows(pendant)
    assert hal.get("lumtra.jog-counts") == counts   # the short report's wheel moved nothing
    # Not lost; but a pendant silent for over a second is said not to be connected.
    assert hal.get(CONNECTED) == (0 if fault is withheld_report else 1)
    if fault is withheld_report:
        # A quiet pendant keeps the one transfer in flight: no cancel, no resubmit.
        assert pendant.in_submitted == submitted
        assert ("DISCARDURB", 0x81) not in pendant.log
    out = exchange(pendant, mpg_jog(52))
    assert counter(out) == next_counter(last)
    assert hal.get("lumtra.jog-counts") == counts + 1 and hal.get(CONNECTED) == 1
    assert LOST_LINE not in lumtra.stderr


def test_a_stalled_input_is_cleared_and_reports_go_on(pendant, hal, lumtra):
    last = counter(exchange(pendant, mpg_jog(10)))
    assert pendant.wait_in_pending(2)
    pendant.stall_next_in()
    assert pendant.wait_for(lambda: ("CLEAR_HALT", 0x81) in pendant.log, 2)
    assert no_output_follows(pendant, 0.3)
    assert counter(exchange(pendant, mpg_jog(11))) == next_counter(last)
    assert hal.get("lumtra.jog-counts") == 1 and hal.get(CONNECTED) == 1


def test_a_stalled_output_is_cleared_and_reports_go_on(pendant, hal, lumtra):
    last = counter(exchange(pendant, mpg_jog(10)))
    pendant.stall_next_out()
    # The stalled report's cycle ran; only its output was lost on the way.
    assert pendant.send(mpg_jog(11)) is None
    assert pendant.wait_for(lambda: ("CLEAR_HALT", 0x01) in pendant.log, 2)
    out = exchange(pendant, mpg_jog(12))
    assert counter(out) == next_counter(last, 2)
    assert hal.get("lumtra.jog-counts") == 2 and hal.get(CONNECTED) == 1


def test_a_pendant_that_does_not_take_its_report_holds_nothing_up(pendant, hal, lumtra):
    last = counter(exchange(pendant, mpg_jog(20)))
    pendant.hold_out()
    assert pendant.send(mpg_jog(21), timeout=0.2) is None
    start = time.monotonic()
    # The output is given up within its bound and the next input is awaited.
    assert pendant.wait_for(lambda: ("DISCARDURB", 0x01) in pendant.log, 1)
    assert pendant.wait_in_pending(1)
    waited = time.monotonic() - start
    pendant.release_out()
    assert counter(exchange(pendant, mpg_jog(22))) == next_counter(last, 2)
    assert hal.get("lumtra.jog-counts") == 2 and hal.get(CONNECTED) == 1
    print("held output given up %.3f s after the send timed out" % waited)


def test_outputs_not_taken_report_after_report_are_each_given_up(pendant, hal, lumtra):
    # Each next report is ready before the previous output is cancelled, so the cancel's
    # completion asks for it and its answer goes out while that cancel is still awaited.
    hal.set("axis_0_max_velocity", 25.0)
    last = counter(exchange(pendant, cont_jog(0, press=1)))
    assert hal.get("lumtra.jog.0.plus") == 1
    held = [cont_jog(0, press=1)] * 7 + [cont_jog(0, press=0)]   # the last lets go
    most_in_flight = 0

    def watching(done):
        def check():
            nonlocal most_in_flight
            most_in_flight = max(most_in_flight, len(pendant.plug.in_flight_out))
            return done()
        return check

    def cancels():
        return pendant.log.count(("DISCARDURB", 0x01))

    taken = len(pendant.outputs)
    pendant.hold_out()
    pendant.put_input(held[0])
    took, waited = [], []
    for i, data in enumerate(held):
        queued = time.monotonic()
        assert pendant.wait_for(watching(lambda: pendant.out_submitted >= i + 2), 1.0), \
            "report %d got no output report" % (i + 1)
        submitted = time.monotonic()
        took.append(submitted - queued)
        if i + 1 < len(held):
            pendant.put_input(held[i + 1])
        assert pendant.wait_for(watching(lambda: cancels() >= i + 1), 1.0), \
            "output %d was not cancelled" % (i + 1)
        waited.append(time.monotonic() - submitted)
    assert most_in_flight == 1
    # A pendant slow to take its display gets the full quarter second, each time.
    assert min(waited) >= 0.24, waited
    assert hal.wait_value("lumtra.jog.0.plus", 0, timeout=1)
    assert len(pendant.outputs) == taken

    pendant.release_out()
    out = exchange(pendant, cont_jog(0, press=0))
    assert counter(out) == next_counter(last, len(held) + 1)
    assert counter(exchange(pendant, cont_jog(0, press=0))) == next_counter(last, len(held) + 2)
    assert hal.get(CONNECTED) == 1 and LOST_LINE not in lumtra.stderr
    print("queued report to its output report: max %.3f s; output submitted to cancelled: "
          "%.3f-%.3f s" % (max(took), min(waited), max(waited)))


def test_faults_a_while_apart_do_not_lose_the_pendant(pendant, hal, lumtra):
    last = counter(exchange(pendant, mpg_jog(50)))
    for fault in [failed_report, withheld_report, short_report, withheld_report,
                  failed_report, withheld_report, failed_report]:
        assert pendant.wait_in_pending(2)
        fault(pendant)
    assert no_output_follows(pendant)
    # Seconds without a whole report: not lost, but not connected either until the next.
    assert hal.get(CONNECTED) == 0
    assert LOST_LINE not in lumtra.stderr
    assert counter(exchange(pendant, mpg_jog(51))) == next_counter(last)
    assert hal.get(CONNECTED) == 1


def lose(hal, lumtra, how):
    """Makes the pendant go away by ``how()``; the seconds until the component saw it."""
    losses = lumtra.stderr.count(LOST_LINE)
    start = time.monotonic()
    how()
    # is-connected also falls after a second of silence, which a failing input may reach
    # first: the loss is the line the component prints once it has let the pendant go.
    assert hal.wait_value(CONNECTED, 0, timeout=3), lumtra.stderr
    deadline = start + 3
    while lumtra.stderr.count(LOST_LINE) == losses and time.monotonic() < deadline:
        time.sleep(0.005)
    assert lumtra.stderr.count(LOST_LINE) > losses, lumtra.stderr
    return time.monotonic() - start


def find_again(pendant, hal, first_report):
    """Replugs; the seconds from the replug to the first output report, and that report."""
    start = time.monotonic()
    pendant.replug()
    out = exchange(pendant, first_report, timeout=4)
    elapsed = time.monotonic() - start
    assert hal.get(CONNECTED) == 1
    return elapsed, out


def test_unplug_while_jogging_stops_the_axis_and_replug_resumes(pendant, hal, lumtra):
    hal.set("axis_0_max_velocity", 25.0)
    exchange(pendant, mpg_jog(100))
    exchange(pendant, mpg_jog(101))
    last = counter(exchange(pendant, cont_jog(101, press=1, asw=1, velocity=1234)))
    assert hal.get("lumtra.jog.0.plus") == 1 and hal.get("lumtra.jog.velocity") == 50.0
    assert hal.get(CONNECTED) == 1 and hal.get("lumtra.jog-counts") == 1
    outputs = len(pendant.outputs)

    lost_after = lose(hal, lumtra, pendant.unplug)
    assert lost_after < 1.0
    assert [hal.get(pin) for pin in DIRECTION_PINS] == [0] * 8
    quiet(pendant, 2.5)                              # a few searches for the pendant
    assert lumtra.stderr.count(LOST_LINE) == 1, lumtra.stderr
    assert FOUND_LINE not in lumtra.stderr
    assert len(pendant.outputs) == outputs and lumtra.alive()

    # The wheel turned while the pendant was away: the first report only takes it.
    reconnect, out = find_again(pendant, hal, mpg_jog(140))
    assert lumtra.wait_output(FOUND_LINE, 1)
    assert counter(out) == next_counter(last)
    assert hal.get("lumtra.jog-counts") == 1
    assert hal.get("lumtra.jog.velocity") == 50.0    # kept across the loss
    out = exchange(pendant, mpg_jog(141))
    assert counter(out) == next_counter(last, 2)
    assert hal.get("lumtra.jog-counts") == 2
    assert lumtra.stderr.count(LOST_LINE) == 1 and lumtra.stderr.count(FOUND_LINE) == 1
    print("lost %.3f s after the unplug; replug to first output report %.3f s"
          % (lost_after, reconnect))


@pytest.mark.parametrize("spoiled", ["failed", "short"])
def test_input_failing_for_a_second_loses_the_pendant_then_finds_it(pendant, hal, lumtra,
                                                                     spoiled):
    # A continuous jog is running when the pendant stops delivering whole reports.
    hal.set("axis_0_max_velocity", 25.0)
    exchange(pendant, mpg_jog(30))
    last = counter(exchange(pendant, cont_jog(30, press=1, asw=1, velocity=1234)))
    assert hal.get("lumtra.jog.0.plus") == 1
    assert pendant.wait_in_pending(2)
    outputs = len(pendant.outputs)
    short = cont_jog(31, press=1, asw=1, velocity=1234) if spoiled == "short" else None
    failing = FailingInput(pendant, short=short)
    try:
        lost_after = lose(hal, lumtra, lambda: None)
    finally:
        failing.stop()
    assert 0.9 <= lost_after <= 1.5, lost_after
    assert failing.failed >= 5                        # it retried, not gave up at once
    assert len(pendant.outputs) == outputs            # no spoiled input ran a cycle
    assert [hal.get(pin) for pin in DIRECTION_PINS] == [0] * 8
    # The handle is closed right after the outputs are made safe, not before.
    assert pendant.wait_for(lambda: ("RELEASEINTERFACE", 0) in pendant.log, 1), pendant.log
    assert lumtra.wait_output(LOST_LINE, 1)

    # Still on the bus: the next search opens it again.
    assert hal.wait_value(CONNECTED, 1, timeout=3), lumtra.stderr
    assert lumtra.wait_output(FOUND_LINE, 1)
    assert counter(exchange(pendant, mpg_jog(35))) == next_counter(last)
    assert counter(exchange(pendant, mpg_jog(36))) == next_counter(last, 2)
    assert hal.get("lumtra.jog-counts") == 1
    print("input %s: lost after %.3f s, %d spoiled transfers"
          % (spoiled, lost_after, failing.failed))


def cpu_over(child, pendant, seconds):
    before = child.cpu_seconds()
    quiet(pendant, seconds)
    return child.cpu_seconds() - before


def test_twenty_unplugs_in_a_row_each_recover_without_spinning(pendant, hal, lumtra):
    wheel = 0
    last = counter(exchange(pendant, mpg_jog(wheel)))
    assert pendant.wait_in_pending(2)
    # A component that polls instead of sleeping burns a whole core here.
    silent_cpu = cpu_over(lumtra, pendant, 2.0)

    reconnects = []
    waiting_cpu = 0.0
    for cycle in range(20):
        lose(hal, lumtra, pendant.unplug)
        if cycle == 0:
            waiting_cpu = cpu_over(lumtra, pendant, 2.0)
        wheel += 7                                      # only taken, never jogged
        elapsed, out = find_again(pendant, hal, mpg_jog(wheel))
        reconnects.append(elapsed)
        last = next_counter(last)
        assert counter(out) == last, "cycle %d" % cycle
        wheel += 1
        last = next_counter(last)
        assert counter(exchange(pendant, mpg_jog(wheel))) == last
        assert hal.get("lumtra.jog-counts") == cycle + 1

    assert lumtra.stderr.count(LOST_LINE) == 20 and lumtra.stderr.count(FOUND_LINE) == 20
    assert silent_cpu < 0.1 and waiting_cpu < 0.1, (silent_cpu, waiting_cpu)
    print("CPU over 2 s: %.3f s attached and silent, %.3f s waiting for the pendant"
          % (silent_cpu, waiting_cpu))
    print("replug to first output report: min %.3f s, mean %.3f s, max %.3f s"
          % (min(reconnects), sum(reconnects) / len(reconnects), max(reconnects)))


# Outputs that must read 0 once the component has ended. Its pins leave the HAL with
# it, so each is linked to a signal first, and the signal keeps the last value written.
KEPT_OUTPUTS = {"end-machine-on": "lumtra.machine.on", "end-jog-x-plus": "lumtra.jog.0.plus",
                "end-connected": CONNECTED}


def command_and_jog(pendant, hal):
    """Switches the machine on by a confirmation, then jogs X continuously."""
    exchange(pendant, machine_power(0, dclick=False))   # arms the confirmation
    exchange(pendant, machine_power(0, dclick=True))
    exchange(pendant, cont_jog(0, press=1, asw=1))
    for sig, pin in KEPT_OUTPUTS.items():
        hal.halcmd("net", sig, pin)
    assert [hal.get(sig) for sig in KEPT_OUTPUTS] == [1, 1, 1]


def waiting_for_a_report(pendant, hal, lumtra):
    assert pendant.wait_in_pending(2)


def waiting_for_the_pendant(pendant, hal, lumtra):
    assert pendant.wait_in_pending(2)
    lose(hal, lumtra, pendant.unplug)
    quiet(pendant, 0.3)                                 # into the pause between searches


def refused_after_a_loss(pendant, hal, lumtra):
    assert pendant.wait_in_pending(2)
    lose(hal, lumtra, pendant.unplug)
    pendant.fail_ioctl("CLAIMINTERFACE", errno.EBUSY)
    pendant.replug()
    assert lumtra.wait_output("LIBUSB_ERROR_BUSY", 3)
    quiet(pendant, 0.3)                                 # into the pause between tries


def output_held(pendant, hal, lumtra):
    assert pendant.wait_in_pending(2)
    submitted = pendant.out_submitted
    pendant.hold_out()
    pendant.put_input(cont_jog(0, press=1, asw=1))
    assert pendant.wait_for(lambda: pendant.out_submitted > submitted, 2)


@pytest.mark.parametrize("state", [waiting_for_a_report, waiting_for_the_pendant,
                                   refused_after_a_loss, output_held],
                         ids=["waiting-for-report", "waiting-for-pendant", "refused",
                              "output-held"])
@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["TERM", "INT", "HUP"])
def test_a_stop_signal_ends_in_order(pendant, hal, start_lumtra, signum, state):
    lumtra = start_lumtra()
    command_and_jog(pendant, hal)
    state(pendant, hal, lumtra)
    was_open = pendant.plugged and hal.get(CONNECTED) == 1

    start = time.monotonic()
    lumtra.send_signal(signum)
    status = lumtra.wait(2)
    took = time.monotonic() - start

    assert status == 0, lumtra.describe()
    assert took < 0.5
    assert not hal.exists("lumtra")
    assert [hal.get(sig) for sig in KEPT_OUTPUTS] == [0, 0, 0]
    if was_open:
        assert pendant.log[-1] == ("RELEASEINTERFACE", 0), pendant.log[-5:]
    print("%s while %s: ended after %.3f s" % (signal.Signals(signum).name, state.__name__, took))

    pendant.release_out()
    pendant.clear_ioctl_failures()
    pendant.replug()
    start_lumtra(timeout=2)
    exchange(pendant, mpg_jog(0))
