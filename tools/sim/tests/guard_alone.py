#!/usr/bin/python3
"""Runs inside run-sim (--no-pendant --module lumtra_guard.so): lumtra_guard on its
own in the simulator's servo thread (1 ms, as the wiring runs it), its inputs set as
lumtra would drive them. (A thread of its own, loaded into the running simulator with
`loadrt threads`, now and then left halcmd spinning for good in LinuxCNC 2.9.)
Prints one JSON object: check name -> null when it held, else what went wrong, and
"figures" with the measured trip times in seconds.
"""

import json
import os
import subprocess
import sys
import time

import hal

G = "guard-alone"
G2 = "guard-alone-told"   # loaded fresh for the operator's messages
DIRECTIONS = ["jog.%d.%s" % (n, d) for n in range(4) for d in ("plus", "minus")]


class CheckFailed(Exception):
    pass


def halcmd(*args):
    subprocess.run(["halcmd", *args], check=True, capture_output=True, text=True, timeout=60)


def get(pin):
    return hal.get_value("%s.%s" % (G, pin))


def put(pin, value):
    hal.set_p("%s.%s" % (G, pin), str(value))


def outputs():
    return "".join("1" if get(d + "-out") else "0" for d in DIRECTIONS)


class Lumtra:
    """Plays lumtra's side: the direction inputs and a heartbeat every 50 ms."""

    def __init__(self):
        self.beat = 0
        self.last_beat_at = time.monotonic()

    def beats(self, seconds, watch=None):
        """Beats for ``seconds``; watch() is called between beats and may raise."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.beat += 1
            put("heartbeat", self.beat)
            self.last_beat_at = time.monotonic()
            stop = time.monotonic() + 0.05
            while time.monotonic() < stop:
                if watch:
                    watch()
                time.sleep(0.002)


def expect(what, got, want):
    if got != want:
        raise CheckFailed("%s: %r, not %r" % (what, got, want))


def time_to_trip(lumtra, limit):
    """Seconds from the last beat until tripped, polled every ms."""
    start = lumtra.last_beat_at
    while not get("tripped"):
        if time.monotonic() - start > limit:
            raise CheckFailed("no trip within %g s" % limit)
        time.sleep(0.001)
    return time.monotonic() - start


def settle(what, read, want, limit=1.0):
    """Waits for the guard's thread to pass on what was just set: on a loaded machine
    the thread may be held off for several of its periods."""
    end = time.monotonic() + limit
    while read() != want and time.monotonic() < end:
        time.sleep(0.001)
    expect(what, read(), want)


def release_all():
    for d in DIRECTIONS:
        put(d + "-in", 0)
    # Cut outputs read 0 already: only tripped shows that the thread has seen the releases.
    settle("outputs and tripped after releasing all", lambda: (outputs(), get("tripped")), ("0" * 8, False))


def check_passes_a_live_jog(lumtra, figures):
    """With the heartbeat going, each direction passes as it is, and only it."""
    for i, d in enumerate(DIRECTIONS):
        put(d + "-in", 1)
        want = "0" * i + "1" + "0" * (7 - i)
        settle("outputs at the press of %s" % d, outputs, want)

        def steady():
            expect("outputs with %s held" % d, outputs(), want)
            expect("tripped with %s held" % d, get("tripped"), False)
        lumtra.beats(0.15 if i else 0.6, steady)
        put(d + "-in", 0)
    settle("outputs after the releases", outputs, "0" * 8)


def check_idle_never_trips(lumtra, figures):
    """No direction held: a heartbeat standing still is no fault."""
    time.sleep(0.5)
    expect("tripped with nothing held", get("tripped"), False)
    expect("trips", get("trips"), 0)
    # A press after a long quiet starts the count afresh: it passes at once.
    put("jog.1.minus-in", 1)
    settle("outputs at a press after a quiet heartbeat", outputs, "00010000")
    release_all()


def check_trip_latch_rearm(lumtra, figures):
    """The heartbeat stops with two directions held: both cut and kept cut while held,
    though the heartbeat comes back; each passes again only after its release."""
    put("jog.0.plus-in", 1)
    put("jog.2.minus-in", 1)
    lumtra.beats(0.2)
    expect("outputs before the trip", outputs(), "10000100")
    figures["trip_after_s"] = time_to_trip(lumtra, 1.0)
    expect("outputs at the trip", outputs(), "0" * 8)
    expect("trips", get("trips"), 1)
    lumtra.beats(0.4, lambda: expect("outputs with the heartbeat back, still held", outputs(), "0" * 8))
    expect("tripped while a cut direction is held", get("tripped"), True)
    put("jog.0.plus-in", 0)
    time.sleep(0.05)
    expect("tripped with one cut direction still held", get("tripped"), True)
    put("jog.0.plus-in", 1)
    lumtra.beats(0.1)
    expect("outputs: X plus pressed again, Z minus still held", outputs(), "10000000")
    put("jog.2.minus-in", 0)
    settle("tripped once every cut direction is released", lambda: get("tripped"), False)
    put("jog.2.minus-in", 1)
    lumtra.beats(0.1)
    expect("outputs after both pressed again", outputs(), "10000100")
    expect("trips", get("trips"), 1)
    release_all()


def check_timeout_pin(lumtra, figures):
    """A longer timeout holds off the trip for as long; a shorter one trips sooner."""
    for timeout in (0.6, 0.05):
        put("timeout", timeout)
        put("jog.3.plus-in", 1)
        lumtra.beats(0.1)
        figures["trip_after_s_timeout_%g" % timeout] = took = time_to_trip(lumtra, 2.0)
        # The guard counts its thread's periods: a thread held off and then run to catch
        # up counts them faster than the wall clock, one run late slower.
        if not 0.75 * timeout <= took <= timeout + 0.25:
            raise CheckFailed("timeout %g: tripped after %.3f s" % (timeout, took))
        release_all()
    put("timeout", 0.2)
    expect("trips", get("trips"), 3)


def time_to_loss(lumtra, limit):
    """Seconds from the last beat until pendant-ok is 0, polled every ms."""
    start = lumtra.last_beat_at
    while get("pendant-ok"):
        if time.monotonic() - start > limit:
            raise CheckFailed("pendant-ok still 1 %g s after the last beat" % limit)
        time.sleep(0.001)
    return time.monotonic() - start


def check_pendant_ok(lumtra, figures):
    """pendant-ok: is-connected and a heartbeat within ok-timeout; the e-stop chain cut
    from a loss until a reset with the pendant working."""
    put("estop-chain-in", 1)
    put("estop-on-loss", 1)
    # Cut from the load on, is-connected at 0: closed by the first reset.
    settle("estop-chain-out with estop-on-loss, no pendant", lambda: get("estop-chain-out"), False)
    put("is-connected", 1)
    lumtra.beats(0.2)
    settle("pendant-ok with beats", lambda: (get("pendant-ok"), get("estop-chain-out")), (True, False))
    put("estop-reset", 1)
    settle("estop-chain-out after the first reset", lambda: get("estop-chain-out"), True)
    put("estop-reset", 0)
    # No direction held: the jog watch stays out of it, pendant-ok waits its own timeout.
    figures["pendant_ok_0_after_s"] = took = time_to_loss(lumtra, 3.0)
    if not 0.75 * 1.25 <= took <= 1.25 + 0.25:
        raise CheckFailed("pendant-ok went to 0 %.3f s after the last beat (ok-timeout 1.25)" % took)
    expect("tripped", get("tripped"), False)
    expect("estop-chain-out after the loss", get("estop-chain-out"), False)
    # A reset while the pendant is lost does nothing, nor does the pendant coming back.
    put("estop-reset", 1)
    time.sleep(0.02)
    put("estop-reset", 0)
    lumtra.beats(0.1)
    settle("pendant-ok with beats again", lambda: get("pendant-ok"), True)
    expect("estop-chain-out with the pendant back, no reset", get("estop-chain-out"), False)
    put("estop-reset", 1)
    settle("estop-chain-out after a reset", lambda: get("estop-chain-out"), True)
    put("estop-reset", 0)
    # Unplugged or silent, as lumtra says: 0 at once, beats or not.
    put("is-connected", 0)
    lumtra.beats(0.1, lambda: None)
    expect("pendant-ok with is-connected at 0", get("pendant-ok"), False)
    put("is-connected", 1)
    put("ok-timeout", 0.3)
    lumtra.beats(0.1)
    figures["pendant_ok_0_after_s_ok_timeout_0.3"] = took = time_to_loss(lumtra, 2.0)
    if not 0.75 * 0.3 <= took <= 0.3 + 0.25:
        raise CheckFailed("ok-timeout 0.3: pendant-ok went to 0 after %.3f s" % took)
    put("ok-timeout", 1.25)
    # The chain's own opening passes as it is.
    lumtra.beats(0.05)
    put("estop-reset", 1)
    put("estop-chain-in", 0)
    settle("estop-chain-out with the chain open", lambda: get("estop-chain-out"), False)
    put("estop-reset", 0)
    put("estop-chain-in", 1)
    put("estop-on-loss", 0)


def reset_edge():
    put("estop-reset", 1)
    time.sleep(0.01)
    put("estop-reset", 0)
    time.sleep(0.01)


def estop_state():
    return (get("estop-held"), get("motion-enable-out"), get("estop-chain-out"))


PRESSED = (True, False, False)    # held, motion-enable-out, estop-chain-out
RELEASED_CUT = (False, True, False)
FREE = (False, True, True)


def dead(lumtra, seconds):
    """A lumtra that beats no more, past ok-timeout, its button left pressed."""
    time.sleep(1.5 + seconds)


def keeper_restart(lumtra, seconds):
    """The keeper's: the restart counted, the dead one's button 0 on the new pin, no beat yet."""
    put("restarts", get("restarts") + 1)
    put("estop-button", 0)
    time.sleep(seconds)


def unplugged_released(lumtra, seconds):
    """Unplugged, and the button let go while it was: lumtra knows nothing of it."""
    put("is-connected", 0)
    put("estop-button", 0)
    lumtra.beats(seconds)


def frozen_released(lumtra, seconds):
    """The button pin let go while the heartbeat stands still past ok-timeout."""
    time.sleep(1.5)
    put("estop-button", 0)
    time.sleep(seconds)


# A press, then what may happen before a live lumtra reports the button released: the
# guard must hold through each.
HOLDS = [("reset while pressed", lambda lumtra, s: (reset_edge(), lumtra.beats(s))),
         ("lumtra dead", dead), ("lumtra restarted by the keeper", keeper_restart),
         ("unplugged, released", unplugged_released), ("frozen, released", frozen_released)]


def check_estop_button(lumtra, figures):
    """A press holds motion.enable and the chain from the next period; nothing but a live
    lumtra reporting the button released lets go, and the chain then waits for a reset.
    A loss without estop-on-loss stops nothing."""
    put("is-connected", 1)
    put("motion-enable-in", 1)
    lumtra.beats(0.05)
    reset_edge()
    settle("the e-stop pins before any press", estop_state, FREE)
    presses = get("estop-presses")
    mark = len(operator_messages())
    # Losses alone, estop-on-loss 0: no stop.
    put("is-connected", 0)
    lumtra.beats(0.1, lambda: expect("the e-stop pins, pendant unplugged", estop_state(), FREE))
    put("is-connected", 1)
    time.sleep(1.5)
    expect("the e-stop pins, heartbeat stopped", estop_state(), FREE)
    for what, before_release in HOLDS:
        lumtra.beats(0.05)
        put("estop-button", 1)
        settle("the e-stop pins at the press (%s)" % what, estop_state, PRESSED)
        before_release(lumtra, 0.2)
        expect("the e-stop pins, %s" % what, estop_state(), PRESSED)
        put("estop-button", 0)
        put("is-connected", 1)
        lumtra.beats(0.05)
        settle("the e-stop pins after a live release (%s)" % what, estop_state, RELEASED_CUT)
        lumtra.beats(0.05)
        expect("the e-stop pins released, before a reset (%s)" % what, estop_state(), RELEASED_CUT)
        reset_edge()
        settle("the e-stop pins after the reset (%s)" % what, estop_state, FREE)
    expect("presses counted", get("estop-presses") - presses, len(HOLDS))
    # motion.enable's own driver is joined, not replaced.
    put("motion-enable-in", 0)
    settle("motion-enable-out with its input at 0", lambda: get("motion-enable-out"), False)
    put("motion-enable-in", 1)
    settle("motion-enable-out with its input back", lambda: get("motion-enable-out"), True)
    said = [m for m in operator_messages()[mark:] if "e-stop is pressed" in m]
    if len(said) != len(HOLDS) or not all(m.startswith("lumtra: the pendant's e-stop is pressed") for m in said):
        raise CheckFailed("press messages: %r" % said)


def hold(lumtra, what, read, want, seconds):
    """read() stays want for seconds, lumtra beating meanwhile."""
    lumtra.beats(seconds, lambda: expect(what, read(), want))


def halui_request():
    return get("estop-activate-out")


def check_halui_request(lumtra, figures):
    """halui's copy of lumtra.estop.activate: 1 for 0.2 s from the press whatever lumtra's
    does, then lumtra's, and down from the release; with the chain joined, its 0.2 s come
    only after estop-halui-delay."""
    put("is-connected", 1)
    put("estop-chain-joined", 0)
    put("estop-activate-in", 0)
    lumtra.beats(0.05)
    reset_edge()
    settle("halui's request before a press", halui_request, False)
    # A press in the clock's second half: lumtra's request is 1 for one report, then 0
    # until the clock turns; a lumtra that died right after it leaves it so as well.
    put("estop-button", 1)
    put("estop-activate-in", 1)
    settle("halui's request at the press", halui_request, True)
    pressed = time.monotonic()
    put("estop-activate-in", 0)
    hold(lumtra, "halui's request after lumtra's one report", halui_request, True, 0.12)
    settle("halui's request after its 0.2 s", halui_request, False)
    figures["halui_stretch_s"] = round(time.monotonic() - pressed, 3)
    # From here on it follows lumtra's, which re-asserts once a second.
    put("estop-activate-in", 1)
    settle("halui's request re-asserted", halui_request, True)
    put("estop-activate-in", 0)
    settle("halui's request following lumtra's", halui_request, False)
    put("estop-activate-in", 1)
    settle("halui's request re-asserted again", halui_request, True)
    # lumtra's request keeps its value past the release; halui's ends there.
    put("estop-button", 0)
    lumtra.beats(0.05)
    settle("halui's request after the release, lumtra's still 1", halui_request, False)
    hold(lumtra, "halui's request after the release, lumtra's still 1", halui_request, False, 0.05)
    put("estop-activate-in", 0)
    reset_edge()
    no_press_passes(lumtra, "")
    # The chain joined: iocontrol takes the e-stop, halui's request waits, then comes for
    # its 0.2 s even with lumtra's at 0.
    put("estop-chain-joined", 1)
    put("estop-halui-delay", 0.5)
    lumtra.beats(0.05)
    put("estop-button", 1)
    put("estop-activate-in", 1)
    pressed = time.monotonic()
    put("estop-activate-in", 0)
    hold(lumtra, "halui's request before the delay", halui_request, False, 0.3)
    settle("halui's request after the delay", halui_request, True)
    figures["halui_delay_s"] = round(time.monotonic() - pressed, 3)
    settle("halui's request after the delay and its 0.2 s", halui_request, False)
    put("estop-activate-in", 1)
    settle("halui's request re-asserted, the chain joined", halui_request, True)
    put("estop-button", 0)
    settle("halui's request at the release, lumtra's still 1", halui_request, False)
    put("estop-activate-in", 0)
    reset_edge()
    # A quick press, let go before the delay: no request at all, before the pendant's
    # reset or after it.
    put("estop-button", 1)
    put("estop-activate-in", 1)
    lumtra.beats(0.1, lambda: expect("halui's request, a quick press", halui_request(), False))
    put("estop-button", 0)
    hold(lumtra, "halui's request after a quick press", halui_request, False, 0.6)
    put("estop-activate-in", 0)
    reset_edge()
    no_press_passes(lumtra, ", the chain joined")
    put("estop-chain-joined", 0)
    put("estop-halui-delay", 0.3)


def no_press_passes(lumtra, what):
    """A request with no press held passes as it comes."""
    lumtra.beats(0.05)
    put("estop-activate-in", 1)
    settle("halui's request with no press%s" % what, halui_request, True)
    put("estop-activate-in", 0)
    settle("halui's request with no press, ended%s" % what, halui_request, False)


def operator_messages():
    """What the GUI's stand-in was shown of the guard's, in order."""
    try:
        with open(os.path.join(os.environ["LUMTRA_SIM_DIR"], "operator-messages")) as f:
            return [json.loads(line)["text"] for line in f if line.startswith("{")]
    except FileNotFoundError:
        return []


def told(since, count, what, limit=1.0):
    """The messages after the first since, once count of them are there and a little
    longer, so that one too many shows."""
    end = time.monotonic() + limit
    while len(operator_messages()) - since < count and time.monotonic() < end:
        time.sleep(0.005)
    time.sleep(0.2)
    said = operator_messages()[since:]
    if len(said) != count:
        raise CheckFailed("%s: %d messages, not %d: %r" % (what, len(said), count, said))
    return said


def check_messages(lumtra, figures):
    """Loaded with no pendant: nothing said until the machine is switched on, then one
    loss; one message when the pendant works; one for each restart and for giving up."""
    mark = len(operator_messages())
    time.sleep(0.3)
    told(mark, 0, "loaded, the machine off, no pendant")
    hal.set_p(G2 + ".machine-on", "1")
    said = told(mark, 1, "the machine switched on without the pendant")
    expect("the message", said[0].strip(), "lumtra: the pendant's e-stop does not act: the pendant is "
           "disconnected or silent")
    hal.set_p(G2 + ".is-connected", "1")
    beat = beat_on(0, 5)
    said = told(mark, 2, "the pendant working")
    expect("the message", said[1].strip(), "lumtra: the pendant's e-stop acts again: the pendant works again")
    # The heartbeat stops with is-connected at 1: lumtra is not responding.
    said = told(mark, 3, "the heartbeat stopped", limit=3.0)
    expect("the message", said[2].startswith("lumtra: the pendant's e-stop does not act: lumtra is not "
                                             "responding"), True)
    beat = beat_on(beat, 5)
    told(mark, 4, "beating again")
    # A restart is the loss: the old beat does not count, only one after it.
    hal.set_p(G2 + ".restarts", "1")
    said = told(mark, 5, "a restart")
    expect("the message", said[4].strip(), "lumtra: the pendant's e-stop does not act until the pendant works "
           "again: lumtra died and is restarted (restart 1 since LinuxCNC started)")
    expect("pendant-ok after a restart, before a new beat", hal.get_value(G2 + ".pendant-ok"), False)
    beat = beat_on(beat, 3)
    said = told(mark, 6, "the restarted lumtra beating")
    expect("the message", said[5].startswith("lumtra: the pendant's e-stop acts again"), True)
    hal.set_p(G2 + ".gave-up", "1")
    said = told(mark, 7, "the keeper giving up")
    for words in ("is not restarted again", "the pendant is dead", "LinuxCNC's terminal output or log",
                  "restart LinuxCNC"):
        expect("%r in the message" % words, words in said[6], True)
    # Touchy shows one line of its status bar: what the operator must know comes first.
    for text in said:
        lead = text[:50]
        if "the pendant's e-stop does not act" not in lead and "the pendant's e-stop acts again" not in lead:
            raise CheckFailed("the first 50 characters do not say what the pendant's e-stop does: %r" % text)


def beat_on(beat, count):
    for _ in range(count):
        beat += 1
        hal.set_p(G2 + ".heartbeat", str(beat))
        time.sleep(0.05)
    return beat


# The messages first: the other instance, its machine off and no pendant yet, says nothing.
CHECKS = [check_messages, check_passes_a_live_jog, check_idle_never_trips, check_trip_latch_rearm,
          check_timeout_pin, check_pendant_ok, check_estop_button, check_halui_request]


def main():
    halcmd("loadrt", "lumtra_guard", "names=%s,%s" % (G, G2))
    halcmd("addf", G, "servo-thread")
    halcmd("addf", G2, "servo-thread")
    # The hal module reads and sets pins only once the process has a component.
    me = hal.component("guard-alone-driver")
    me.ready()
    results, figures, lumtra = {}, {}, Lumtra()
    expect_default = get("timeout")
    results["default_timeout"] = None if abs(expect_default - 0.2) < 1e-9 else "timeout is %r" % expect_default
    ok_default = get("ok-timeout")
    results["default_ok_timeout"] = None if abs(ok_default - 1.25) < 1e-9 else "ok-timeout is %r" % ok_default
    for check in CHECKS:
        try:
            check(lumtra, figures)
            results[check.__name__] = None
        except CheckFailed as e:
            results[check.__name__] = str(e)
            release_all()
    results["figures"] = figures
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
