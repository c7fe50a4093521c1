"""The wheel and the jog, end to end on LinuxCNC's simulator: detents move X by the
step size the pendant chose, the display follows, the wheel's lowered velocity
limit comes back with the next motion, and the press flag jogs X continuously
and stops it on release. Run by pendant_in_sim.py.
"""

import time

from pendant_in_sim import (ASW_X, EN, MSW_CONT_JOG, MSW_WHEEL_JOG, RESTORE_REPORTS, STEP_SIZES, X_MAX_VELOCITY,
                            CheckFailed, f32, near, position_page)


def choose_step_size(op, direction, index):
    """EN held, the wheel turned one detent, a press: the next step size that way."""
    op.apply(flags=EN)
    op.turn(direction)
    op.apply(press=1)
    op.apply(press=0)
    shown = ("%5.5f" % f32(STEP_SIZES[index]))[:6]
    op.expect_display(lambda r: "StepSize  " + shown, "the step-size page with " + shown)
    op.apply(flags=0)


def check_wheel_jog(op, sim):
    """Detents move X by counts times the selected step size, and the display follows."""
    op.apply(asw=ASW_X, msw=MSW_WHEEL_JOG, flags=0, press=0)
    pos = sim.settled("halui.axis.x.pos-relative")
    # (direction of a step-size change before the turn, 0 for none, the step-size index
    # then, detents). The component starts at the second step size; the first turn
    # takes the wheel's counter through its wrap from 255 to 0.
    for direction, index, detents in ((0, 1, 50), (0, 1, -80), (1, 2, 5), (-1, 1, 3)):
        if direction:
            choose_step_size(op, direction, index)
        # No faster than X follows (12.5 mm/s while the wheel jogs): one report in 10 ms.
        coarse = STEP_SIZES[index] >= 0.05
        op.turn(detents, per_report=1 if coarse else 4, every=2 if coarse else 1)
        pos += detents * f32(STEP_SIZES[index])
        sim.wait("halui.axis.x.pos-relative", lambda v: near(v, pos),
                 "X at %.4f after %d detents of %g" % (pos, detents, STEP_SIZES[index]))
        op.expect_display(position_page("X", pos), "X at %+.4f" % pos)


def check_velocity_limit(op, sim):
    """The wheel lowers X's velocity limit; the next motion after the wait restores it."""
    op.apply(asw=ASW_X, msw=MSW_WHEEL_JOG, flags=0, press=0, velocity=1000)
    op.turn(1)
    lowered = 50.0 * X_MAX_VELOCITY / 100   # the component's step-jog share starts at 50 %
    sim.wait("ini.x.max_velocity", lambda v: near(v, lowered), "the limit lowered to %g" % lowered)
    op.reports(RESTORE_REPORTS + 5)
    value = sim.get("ini.x.max_velocity")
    if not near(value, lowered):
        raise CheckFailed("ini.x.max_velocity went from %g to %g with the machine at rest" % (lowered, value))
    op.apply(msw=MSW_CONT_JOG)
    op.turn(1)
    op.apply(press=1)
    try:
        sim.wait("ini.x.max_velocity", lambda v: near(v, X_MAX_VELOCITY), "the full limit is back")
    finally:
        op.apply(press=0)
    sim.wait("motion.current-vel", lambda v: v == 0, "X at rest")


def check_continuous_jog(op, sim):
    """The press flag jogs X in the wheel's last direction at the pendant's velocity;
    releasing it stops X."""
    velocity = 1000   # factor 1000 / 500 = 2 of the axis's maximum velocity
    op.apply(asw=ASW_X, msw=MSW_CONT_JOG, flags=0, press=0, velocity=velocity)
    # lumtra.jog.velocity feeds halui.axis.jog-speed, which LinuxCNC takes in units per minute.
    speed = (velocity // 500) * X_MAX_VELOCITY / 60.0
    # Motion's own command position: halui's position pins trail it by up to 0.1 s.
    position = "axis.x.pos-cmd"
    for sign, pin in ((1, "lumtra.jog.0.plus"), (-1, "lumtra.jog.0.minus")):
        op.turn(sign)
        start = sim.get(position)
        op.apply(press=1)
        try:
            sim.wait(pin, bool, "%s is set" % pin)
            sim.wait(position, lambda v: (v - start) * sign > 0.05, "X moves %s" % ("up" if sign > 0 else "down"))
            measured = sim.get("motion.current-vel")
            if not near(measured, speed, 0.05 * speed):
                raise CheckFailed("X jogged at %g units/s, not %g" % (measured, speed))
        finally:
            op.apply(press=0)
        sim.wait("motion.current-vel", lambda v: v == 0, "X stops once the press flag is clear")
        stopped = sim.get(position)
        time.sleep(0.3)
        later = sim.get(position)
        if not near(later, stopped, 1e-9):
            raise CheckFailed("X went on from %.6f to %.6f after the release" % (stopped, later))
        if sim.get(pin):
            raise CheckFailed("%s still set after the release" % pin)
