"""Commands from the pendant through the real component: confirmations by double
click, and the e-stop."""

import pytest

from reports import Pad, line


def test_machine_power_needs_a_fresh_double_click(pendant, hal, lumtra):
    pad = Pad(pendant, msw=6, asw=1, dclick=True)

    def power():
        return hal.get("lumtra.machine.on"), hal.get("lumtra.machine.off")

    steps = [  # machine.ison before the report, controls, (machine.on, machine.off) after
        (0, dict(), (0, 0)),                # held since before start: not a confirmation
        (0, dict(), (0, 0)),
        (0, dict(dclick=False), (0, 0)),    # let go: armed
        (0, dict(dclick=True), (1, 0)),     # the machine is off: switch it on
        (1, dict(), (1, 0)),                # it is on now; still held: one command only
        (1, dict(), (1, 0)),
        (1, dict(dclick=False), (0, 0)),
        (1, dict(dclick=True), (0, 1)),     # on: switch it off
        (1, dict(msw=1), (0, 1)),           # another mode neither clears nor arms
        (1, dict(dclick=False), (0, 1)),
        (1, dict(msw=6), (0, 0)),
    ]
    for ison, controls, expected in steps:
        hal.set("lumtra.machine.ison", ison)
        pad.send(**controls)
        assert power() == expected, (ison, controls)


@pytest.mark.parametrize("status, command, question", [
    ("is-idle", "run", "PROGRAM START?  "),
    ("is-paused", "resume", "PROGRAM RESUME? "),
    ("is-running", "pause", "PROGRAM PAUSE?  "),
])
def test_program_page_issues_the_command_it_asks_for(pendant, hal, lumtra, status, command,
                                                    question):
    commands = ["lumtra.program.%s" % c for c in ("run", "resume", "pause")]
    hal.set("lumtra.machine.ison", 1)
    hal.set("lumtra.program.%s" % status, 1)
    pad = Pad(pendant, asw=4, msw=3)         # the axis selector alone picks the page
    assert line(pad.send()) == question
    assert [hal.get(c) for c in commands] == [0, 0, 0]
    pad.send(dclick=True)
    assert [c for c in commands if hal.get(c)] == ["lumtra.program.%s" % command]
    # The state that chose the command is read once: a change during the hold does not
    # add or swap a command.
    hal.set("lumtra.program.%s" % status, 0)
    hal.set("lumtra.program.is-running" if status != "is-running" else
            "lumtra.program.is-idle", 1)
    pad.send()
    assert [c for c in commands if hal.get(c)] == ["lumtra.program.%s" % command]
    pad.send(dclick=False)
    assert [hal.get(c) for c in commands] == [0, 0, 0]


def test_estop_activates_at_once_and_resets_for_100_reports(pendant, hal, lumtra):
    pad = Pad(pendant, msw=1, asw=1)
    pad.send()
    assert hal.get("lumtra.estop.activate") == 0
    pad.send(es=True, half=True)             # pressed in the clock's clearing phase
    assert hal.get("lumtra.estop.activate") == 1
    pad.send()
    assert hal.get("lumtra.estop.activate") == 0
    pad.send(half=False)
    assert hal.get("lumtra.estop.activate") == 1
    assert hal.get("lumtra.estop.reset") == 0

    hal.set("lumtra.estop.is-activated", 1)
    resets = []
    pad.set(es=False)
    for _ in range(102):
        pad.send()
        resets.append(hal.get("lumtra.estop.reset"))
    assert resets == [1] * 100 + [0] * 2
    assert hal.get("lumtra.estop.activate") == 1   # no clock phase since the release
    assert line(pad.send(half=True)) == " E-STOP  E-STOP "
    assert hal.get("lumtra.estop.activate") == 0
