"""The machine's own commands from the pendant, end to end on LinuxCNC's simulator:
the feed override page, machine power on a double click, and the e-stop button
with its reset. Run by pendant_in_sim.py.
"""

from pendant_in_sim import (ASW_X, DCLICK, ES, FEED_SCALE, MSW_FEED, MSW_MACHINE, MSW_WHEEL_JOG, CheckFailed,
                            blanked, half, near)


def check_feed_override(op, sim):
    """Detents on the feed page move halui's feed override; the page shows the value."""
    op.apply(asw=ASW_X, msw=MSW_FEED, flags=0, press=0)
    value = sim.wait("halui.feed-override.value", lambda v: near(v, 1.0, 1e-9), "feed override at 100 %")
    for detents in (10, -30):
        op.turn(detents)
        value += detents * FEED_SCALE
        sim.wait("halui.feed-override.value", lambda v: near(v, value, 1e-9), "feed override %g" % value)
        text = "Feed OR   " + "%5.1f" % (value * 100) + "%"
        op.expect_display(lambda r: text, repr(text))


def check_machine_power(op, sim):
    """A double click on the machine-power page switches the machine off, then on."""
    op.apply(asw=ASW_X, msw=MSW_MACHINE, flags=0, press=0)   # dclick clear arms the page
    op.expect_display(blanked("Machine OFF?    ", 11), "the machine-off question")
    op.apply(flags=DCLICK)
    try:
        sim.wait("halui.machine.is-on", lambda v: not v, "the machine is off")
    finally:
        op.apply(flags=0)
    op.expect_display(blanked("Machine ON?     ", 10), "the machine-on question")
    op.apply(msw=MSW_WHEEL_JOG)
    op.expect_display(lambda r: "Machine PowerOFF" if half(r) else "Machine Power   ",
                      "the machine-off page on the jog position")
    op.apply(msw=MSW_MACHINE)
    op.apply(flags=DCLICK)
    try:
        sim.wait("halui.machine.is-on", bool, "the machine is on again")
    finally:
        op.apply(flags=0)


def check_estop(op, sim):
    """The e-stop button trips LinuxCNC's e-stop; its release resets it, machine off."""
    op.apply(asw=ASW_X, msw=MSW_WHEEL_JOG, flags=0, press=0)
    op.apply(flags=ES)
    sim.wait("halui.estop.is-activated", bool, "the e-stop is active")
    op.expect_display(lambda r: " E-STOP  E-STOP " if half(r) else " " * 16, "the e-stop page")
    if sim.get("halui.machine.is-on"):
        raise CheckFailed("the machine is on in e-stop")
    op.apply(flags=0)
    sim.wait("lumtra.estop.reset", bool, "the reset pulse starts")
    sim.wait("halui.estop.is-activated", lambda v: not v, "the e-stop is reset")
    sim.wait("lumtra.estop.reset", lambda v: not v, "the reset pulse ends")
    for pin, meaning in (("halui.estop.is-activated", "the e-stop is active again"),
                         ("halui.machine.is-on", "the machine is on")):
        if sim.get(pin):
            raise CheckFailed("after the reset pulse " + meaning)
    op.expect_display(lambda r: "Machine PowerOFF" if half(r) else "Machine Power   ",
                      "the machine-off page after the reset")
