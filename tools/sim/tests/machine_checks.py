"""Checks on any machine, from what MACHINE says it has (machines.expected()): the
wiring's messages and step sizes, the wheel on every axis in teleop and on every
joint before homing, zeroing X, and LinuxCNC up with no pendant. Run by
pendant_in_sim.py, on tools/sim/config's machine or on those of test_machines.py.
"""

from pendant_in_sim import ASW, ASW_X, DCLICK, MACHINE, MSW_WHEEL_JOG, MSW_ZERO, CheckFailed, f32, near, position_page


def joint_positions(sim):
    sim.settled("motion.current-vel")
    return [sim.get("joint.%d.pos-fb" % j) for j in range(MACHINE["njoints"])]


def expect_joints(sim, before, moved, distance, what):
    """Joints in moved went distance further than before, every other joint stayed."""
    after = joint_positions(sim)
    for j, (b, a) in enumerate(zip(before, after)):
        want = b + (distance if j in moved else 0.0)
        if not near(a, want, 1e-6):
            raise CheckFailed("%s: joint %d at %.6f, not %.6f (joints before %r, after %r)" % (
                what, j, a, want, before, after))


def wheel_step():
    """The step size the component starts with: the second of the table."""
    return f32(MACHINE["steps"][1])


def check_step_sizes(op, sim):
    """The pendant's step-size table is the one the machine's INI asks for."""
    got = [sim.get("stepsize-%d" % n) for n in range(1, 10)]
    if not all(near(g, w, 1e-12) for g, w in zip(got, MACHINE["steps"])):
        raise CheckFailed("step sizes %r, not %r" % (got, MACHINE["steps"]))


def check_teleop_axes(op, sim):
    """In teleop the wheel moves each of the machine's axes, and every joint of it, by
    detents times the step size, and the pendant shows the axis's position; a pendant
    axis that the machine lacks moves nothing and shows 0."""
    step = wheel_step()
    for i, letter in enumerate("XYZA"):
        op.apply(asw=ASW[letter], msw=MSW_WHEEL_JOG, flags=0, press=0)
        detents = 6 + 3 * i
        before = joint_positions(sim)
        if letter not in MACHINE["axes"]:
            op.turn(detents)
            op.reports(20)
            expect_joints(sim, before, (), 0.0, "the wheel on %s, which the machine lacks" % letter)
            op.expect_display(position_page(letter, 0.0), "%s at 0" % letter)
            continue
        pin = "halui.axis.%s.pos-relative" % letter.lower()
        pos = sim.settled(pin) + detents * step
        # One detent a report (10 ms): slower than the axis follows at these steps.
        op.turn(detents, per_report=1)
        sim.wait(pin, lambda v: near(v, pos), "%s at %.4f after %d detents of %g" % (letter, pos, detents, step))
        if letter in MACHINE["joints"]:   # kinematics other than trivkins move others
            expect_joints(sim, before, MACHINE["joints"][letter], detents * step, "the wheel on %s" % letter)
        op.expect_display(position_page(letter, pos), "%s at %+.4f" % (letter, pos))


def check_joint_jog(op, sim):
    """Before homing, in joint mode, the wheel moves an axis's own joints by detents times
    the step size (both of a gantry's, alike); the joints of an axis that LinuxCNC will not
    jog before homing (a gantry's, homed synchronized) do not move."""
    sim.unhome()
    step = wheel_step()
    for i, letter in enumerate(MACHINE["axes"]):
        op.apply(asw=ASW[letter], msw=MSW_WHEEL_JOG, flags=0, press=0)
        detents = -(5 + 2 * i)
        before = joint_positions(sim)
        op.turn(detents, per_report=1)
        joints = MACHINE["free"].get(letter)
        if joints is None:
            op.reports(30)
            expect_joints(sim, before, (), 0.0, "the wheel on %s before homing" % letter)
            # Not even offered: LinuxCNC's refusal is no reason to rely on it.
            enabled = [j for j in MACHINE["joints"].get(letter, range(MACHINE["njoints"]))
                       if sim.get("joint.%d.jog-enable" % j)]
            if enabled:
                raise CheckFailed("the wheel on %s enables joints %r" % (letter, enabled))
            continue
        # A gantry's joints both, by the same detents.
        for joint in joints:
            want = before[joint] + detents * step
            sim.wait("joint.%d.pos-fb" % joint, lambda v: near(v, want),
                     "joint %d at %.4f after %d detents of %g" % (joint, want, detents, step))
        expect_joints(sim, before, joints, detents * step, "the wheel on %s before homing" % letter)


def check_zero_x(op, sim):
    """A double click on X's zero page zeroes X in the work offset, through the MDI
    command the wiring found; the other axes keep their positions."""
    op.apply(asw=ASW_X, msw=MSW_WHEEL_JOG, flags=0, press=0)
    op.turn(12)
    pin = "halui.axis.x.pos-relative"
    sim.wait(pin, lambda v: not near(v, 0, 1e-4), "X away from 0")
    others = {l: sim.settled("halui.axis.%s.pos-relative" % l.lower()) for l in MACHINE["axes"] if l != "X"}
    op.apply(msw=MSW_ZERO)
    op.apply(flags=DCLICK)
    try:
        sim.wait(pin, lambda v: near(v, 0), "X zeroed", timeout=10)
    finally:
        op.apply(flags=0)
    for letter, pos in others.items():
        now = sim.settled("halui.axis.%s.pos-relative" % letter.lower())
        if not near(now, pos):
            raise CheckFailed("zeroing X took %s from %g to %g" % (letter, pos, now))


def check_messages(op, sim):
    """The wiring names each MDI command the machine lacks and each input the machine
    drives itself (and leaves that input on the machine's signal), and says nothing else."""
    notes = sim.notes()
    wanted = ['"MDI_COMMAND = %s"' % c for c in MACHINE["missing"]]
    wanted += ["%s is already driven by signal %s " % (pin, sig) for pin, sig in MACHINE["taken"].items()]
    wanted += MACHINE["said"]
    missing = [w for w in wanted if not any(w in n for n in notes)]
    extra = [n for n in notes if not any(w in n for w in wanted)]
    if missing or extra:
        raise CheckFailed("no message with %r; other messages: %r" % (missing, extra))
    for pin, sig in MACHINE["taken"].items():
        others = sim.call(signal=pin)["signal"]
        if others != sig:
            raise CheckFailed("%s is on signal %r, not the machine's %s" % (pin, others, sig))


def check_unplugged(sim):
    """LinuxCNC has come up with the wiring and no pendant: the component waits, and
    the velocity limits are the INI's."""
    if sim.get("lumtra.is-connected"):
        raise CheckFailed("lumtra.is-connected with no pendant plugged in")
    for letter in MACHINE["axes"]:
        pin = "ini.%s.max_velocity" % letter.lower()
        if not near(sim.get(pin), MACHINE["velocity"][letter]):
            raise CheckFailed("%s is %g with no pendant, not %g" % (pin, sim.get(pin), MACHINE["velocity"][letter]))
