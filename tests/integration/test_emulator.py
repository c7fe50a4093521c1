"""The emulated pendant, checked through bare_loop: real libusb against it."""

import errno
from pathlib import Path

import pytest

RAW_USBFS = Path(__file__).resolve().parents[2] / "tools" / "pendant" / "raw_usbfs.py"

OPEN_STEPS = ("DISCONNECT", "SETCONFIGURATION", "CLAIMINTERFACE", "RELEASEINTERFACE")


def steps(pendant):
    return [entry for entry in pendant.log if entry[0] in OPEN_STEPS]


def report(i):
    return bytes([i, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70 | (i & 0xF)])


def round_trips(pendant, count, first=0):
    for i in range(first, first + count):
        out = pendant.send(report(i))
        assert out is not None, "no output for report %d" % i
        assert len(out) == 20
        assert out[:8] == report(i) and out[17] == i & 0xFF, out.hex()


@pytest.mark.parametrize("expected", [
    pytest.param([("SETCONFIGURATION", 1), ("CLAIMINTERFACE", 0), ("RELEASEINTERFACE", 0)],
                 id="no-driver"),
    pytest.param([("DISCONNECT", 0), ("SETCONFIGURATION", 1), ("CLAIMINTERFACE", 0),
                  ("RELEASEINTERFACE", 0)],
                 id="usbhid-bound", marks=pytest.mark.pendant(driver_bound=True)),
])
def test_open_sequence_and_round_trips(pendant, bare_loop, expected):
    loop = bare_loop(reports=5)
    round_trips(pendant, 5)
    assert loop.wait(5) == 0, loop.describe()
    assert steps(pendant) == expected
    assert ("GETDRIVER", 0) in pendant.log
    assert pendant.in_submitted == 5 and pendant.out_submitted == 5
    assert [o[:8] for o in pendant.outputs] == [report(i) for i in range(5)]


@pytest.mark.parametrize("fault, message", [
    (lambda p: p.unplug(), "no pendant"),
    (lambda p: p.deny_access(), "open: LIBUSB_ERROR_ACCESS"),
    (lambda p: p.fail_ioctl("CLAIMINTERFACE", errno.EBUSY), "claim_interface: LIBUSB_ERROR_BUSY"),
    (lambda p: p.fail_ioctl("SETCONFIGURATION", errno.EIO), "set_configuration: LIBUSB_ERROR_OTHER"),
    (lambda p: p.fail_ioctl("GETDRIVER", errno.ENODEV), "kernel_driver_active: LIBUSB_ERROR_NO_DEVICE"),
], ids=["absent", "no-access", "claim-busy", "config-fails", "gone-at-open"])
def test_open_failures(pendant, bare_loop, fault, message):
    fault(pendant)
    loop = bare_loop(reports=1)
    assert loop.wait(5) == 1
    assert message in loop.stderr


@pytest.mark.parametrize("fault, message", [
    (lambda p: p.fail_next_in(errno.EPROTO), "in: LIBUSB_ERROR_IO"),
    (lambda p: p.stall_next_in(), "in: LIBUSB_ERROR_PIPE"),
    (lambda p: p.stall_next_out(), "out: LIBUSB_ERROR_PIPE"),
], ids=["in-error", "in-stall", "out-stall"])
def test_transfer_faults_reach_the_client(pendant, bare_loop, fault, message):
    loop = bare_loop()
    round_trips(pendant, 2)
    fault(pendant)
    pendant.put_input(report(2))
    assert loop.wait(5) == 2
    assert message in loop.stderr and "done 2" in loop.stdout


def test_short_report_is_delivered_short(pendant, bare_loop):
    bare_loop()
    pendant.short_next(3)
    out = pendant.send(report(7))
    assert out[:8] == report(7)[:3] + bytes(5)
    round_trips(pendant, 1, first=1)


def test_held_output_stalls_the_client_until_released(pendant, bare_loop):
    bare_loop()
    round_trips(pendant, 1)
    pendant.hold_out()
    assert pendant.send(report(1), timeout=0.3) is None
    assert not pendant.wait_in_pending(0.2)
    assert pendant.in_submitted == 2 and pendant.out_submitted == 2
    pendant.release_out()
    assert pendant.take_output()[:8] == report(1)
    assert pendant.wait_in_pending(2)
    round_trips(pendant, 1, first=2)


def test_timed_out_transfer_is_cancelled(pendant, bare_loop):
    loop = bare_loop(reports=1, timeout_ms=200)
    assert loop.wait(5) == 2
    assert "in: LIBUSB_ERROR_TIMEOUT" in loop.stderr
    assert ("DISCARDURB", 0x81) in pendant.log


def test_blocking_reap_and_discard_without_libusb(pendant, children):
    raw = children.start(["/usr/bin/python3", str(RAW_USBFS), pendant.devnode], pendant.env(),
                         "raw_usbfs")
    assert pendant.wait_in_pending(5), raw.describe()
    assert not raw.wait_output("reaped", 0.2, "stdout")   # REAPURB blocks meanwhile
    pendant.put_input(report(9))
    assert raw.wait(5) == 0, raw.describe()
    assert raw.stdout.splitlines() == [
        "reaped 0 8 " + report(9).hex(),
        "discard 0",
        "reaped %d 0 " % -errno.ENOENT,
        "discard %d" % errno.EINVAL,
    ]


def test_unplug_fails_transfers_and_replug_serves_again(pendant, bare_loop):
    loop = bare_loop()
    round_trips(pendant, 2)
    assert pendant.wait_in_pending(2)
    old_node = pendant.devnode
    pendant.unplug()
    assert loop.wait(5) == 2
    assert "in: LIBUSB_ERROR_NO_DEVICE" in loop.stderr
    assert bare_loop(reports=1).wait(5) == 1     # nothing on the bus now
    pendant.replug()
    assert pendant.devnode != old_node           # a new address, as after a real replug
    again = bare_loop(reports=3)
    round_trips(pendant, 3)
    assert again.wait(5) == 0, again.describe()


def idle_in_poll(pendant, bare_loop, children):
    """A libusb client between two reports, asleep in poll()."""
    client = bare_loop()
    round_trips(pendant, 1)
    assert pendant.wait_in_pending(2)
    return client


def blocked_in_reapurb(pendant, bare_loop, children):
    """A client blocked in REAPURB: umockdev waits on its answer to that call."""
    client = children.start(["/usr/bin/python3", str(RAW_USBFS), pendant.devnode], pendant.env(),
                            "raw_usbfs")
    assert pendant.wait_in_pending(5), client.describe()
    return client


def inside_an_ioctl(pendant, bare_loop, children):
    """A libusb client in the middle of the REAPURBNDELAY that fetches its report: its
    death comes while the emulator still has to read and write its memory."""
    client = idle_in_poll(pendant, bare_loop, children)
    pendant.hold_ioctl("REAPURBNDELAY")
    pendant.put_input(report(1))
    assert pendant.wait_for(lambda: pendant.held == "REAPURBNDELAY", 5), client.describe()
    return client


def dies(client, pendant):
    client.proc.kill()
    client.wait(5)
    pendant.release_ioctl()


def leftovers(pendant):
    """What the emulated pendant still holds for the client the test killed."""
    with pendant.cond:
        pendant.plug.prune()
        return dict(pendant.plug.claims), pendant.plug.urbs()


@pytest.mark.parametrize("doing", [idle_in_poll, blocked_in_reapurb, inside_an_ioctl],
                         ids=["idle-in-poll", "blocked-in-reapurb", "inside-an-ioctl"])
def test_a_killed_client_frees_its_claim_and_urbs_and_a_live_one_keeps_them(pendant, bare_loop, children,
                                                                               doing):
    killed = doing(pendant, bare_loop, children)
    dies(killed, pendant)
    # Reaped, its files are closed: the kernel has freed the claim and the URBs by now.
    assert leftovers(pendant) == ({}, [])
    second = bare_loop()
    round_trips(pendant, 2)     # every report reaches the new client, none a dead URB
    third = bare_loop(reports=1)
    assert third.wait(5) == 1, third.describe()
    assert "set_configuration: LIBUSB_ERROR_BUSY" in third.stderr   # the live claim holds
    round_trips(pendant, 2, first=2)
    assert second.alive()


def test_idle_client_sleeps_instead_of_spinning(pendant, bare_loop):
    loop = bare_loop()
    round_trips(pendant, 1)
    assert pendant.wait_in_pending(2)
    reaps = pendant.counts.get("REAPURBNDELAY", 0)
    cpu = loop.cpu_seconds()
    pendant.wait_for(lambda: False, 1.0)
    # A node that always polls ready makes libusb reap thousands of times a second.
    assert pendant.counts.get("REAPURBNDELAY", 0) - reaps <= 2
    assert loop.cpu_seconds() - cpu < 0.1


@pytest.mark.parametrize("run", [1, 2])
def test_each_test_has_a_hal_of_its_own(hal, run):
    import hal as halmod

    # Tests run side by side: a HAL shared between them would show the other's pins.
    assert hal.pins() == {}
    probe = halmod.component("probe")
    probe.newpin("count", halmod.HAL_S32, halmod.HAL_OUT)
    probe.newpin("scale", halmod.HAL_FLOAT, halmod.HAL_IN)
    probe.ready()
    probe["count"] = 7 * run
    hal.set("probe.scale", 2.5)
    assert hal.pins() == {"probe.count": ("s32", "out"), "probe.scale": ("float", "in")}
    assert hal.get("probe.count") == 7 * run and probe["scale"] == 2.5
    assert "probe.count" in hal.halcmd("show", "pin", "probe")
    probe.exit()
