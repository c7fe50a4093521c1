component lumtra_follow "The pendant's wheel passed on to one axis or joint only as far as it can follow";

description """
Loaded by the pendant's wiring (lumtra.tcl, lumtra.hal), one instance in front
of each axis and joint that the pendant's wheel jogs, between the pendant's
lumtra.jog-counts, jog-scale and jog-enable and the axis's or joint's own
jog-counts, jog-scale and jog-enable (or the pendant's side of a lumtra_wheel).

The wiring puts motion in position mode (jog-vel-mode 0), where every count
moves the axis by one step however fast the wheel turns: a wheel spun fast at
a coarse step banks counts, and the axis runs on long after the hand stopped.
This function keeps the pendant's detents only as far as the axis can follow
them. Each servo period it looks at how far motion's jog planner still has to
go (heading, where the planner heads, minus pos-cmd, where the axis is
commanded now) and passes on a new detent only while that distance stays
within reach: the axis's stopping distance at its velocity limit in force,
max-vel squared over twice max-acc, plus one step. Detents beyond reach are
dropped, not kept for later, and counted in dropped. So once the wheel stops,
the axis stands within reach of where it was, and within the time that takes
at its limits. Where the wheel turns no faster than the axis can follow
(detents a second times the step at most max-vel), the planner's distance to
go stays below its stopping distance at that speed, and every detent moves
exactly one step; a single detent of a step longer than the stopping
distance moves the whole step.

A detent against the way the axis still moves stops it where it stands:
the distance still to go is taken back with it, in the same servo period
(passed as one count of a scale that holds both), so the axis turns round
and moves back by the reverse detents from where it stood, with no leftover
counts run first. Motion refuses a jog that would pass a soft limit; a
detent that would pass min-limit or max-limit goes as far as the limit
instead (again one count of a scale that holds the distance), so a spin into
the limit stops the axis there, and the first detent back moves it at once.

The pendant reports its wheel a few detents at a time, and lumtra passes each
report's detents on at once: a report's detents pass together where the axis
could have covered them, at max-vel, in the time since the report before (at
most report-gap seconds), so that a turn the axis can follow stays exact
however the detents are grouped.

keep-all passes every detent as it comes, the behaviour of position mode
without this function ([LUMTRA]KEEP_EVERY_DETENT in lumtra.tcl).

It must run in the servo thread after motion-controller and before any
lumtra_wheel it feeds (lumtra.tcl adds it there): it reads the planner's
heading of the same period, and motion takes the counts it passes on in the
next one. Counts, enable and scale of the machine's own wheel, which a
lumtra_wheel adds behind this function, are not bounded.
""";

pin in s32 wheel.counts "The pendant's running count (lumtra.jog-counts)";
pin in float wheel.scale "The pendant's step, machine units per count (lumtra.jog-scale)";
pin in bit wheel.enable "The pendant's wheel jogs this axis or joint (lumtra.axis.N.jog-enable)";
pin in float pos-cmd "Where the axis or joint is commanded now: axis.L.pos-cmd or joint.N.pos-cmd";
pin in float heading "Where motion's jog planner heads: axis.L.teleop-pos-cmd or joint.N.free-pos-cmd";
pin in float max-vel "The velocity limit in force, units per second (lumtra-guard.axis.N.limit for an axis)";
pin in float max-acc "The acceleration limit, units per second squared";
pin in float min-limit "The soft limits, where motion holds them for this jog: a detent that would pass one goes as far as the limit (none while max-limit is not above min-limit)";
pin in float max-limit "See min-limit";
pin in bit keep-all "TRUE: every detent passes, however far behind the axis falls";
pin out s32 counts "For the axis's or joint's jog-counts";
pin out float scale "For its jog-scale: wheel.scale, but in a period in which a turn back or a soft limit moves the axis by another distance, that distance over the counts passed";
pin out bit enable "For its jog-enable";
pin in float report-gap = 0.1 "Seconds: the longest time between two of the pendant's counts over which the detents of the later one count as turned at the rate that time gives";
pin out float reach "How far ahead of pos-cmd the wheel may send the axis: stopping distance plus one step, or plus the report's detents";
pin out u32 dropped "Detents dropped since loading because the axis could not follow them";

variable unsigned seen;
variable unsigned total;
variable int started;
variable double since;      // seconds since the pendant's count last changed

function _;
license "GPL-2+";
author "lumtra maintainers";
;;

#include "rtapi_math.h"

/* A planner at rest stops within a hair of its heading (motion treats a few
 * nanometres as there): that is no distance to go. */
#define SLACK 0.01
#define EDGE 1e-9

static int as_s32(unsigned u) {
    return u <= 0x7fffffffu ? (int)u : -(int)(~u) - 1;
}

FUNCTION(_) {
    /* Unsigned: a running count wraps, and so does the difference. */
    int pending, n, most;
    double step, to_go, stop, room, distance, gap, burst;
    unsigned moved;
    if (!started) {
        seen = (unsigned)wheel_counts;
        started = 1;
    }
    moved = (unsigned)wheel_counts - seen;
    seen += moved;
    pending = as_s32(moved);
    step = wheel_scale;
    scale = step;
    enable = wheel_enable;
    stop = max_acc > 0 ? max_vel * max_vel / (2 * max_acc) : 0;
    reach = stop + fabs(step);
    gap = since;
    since = pending != 0 ? fperiod : since + fperiod;
    if (pending == 0)
        return;
    /* A pendant reports its wheel a few detents at a time: detents no faster than the
     * axis's limit over the time since the last report pass together. */
    burst = fmin(fabs(pending * step), max_vel * fmin(gap, report_gap));
    reach = stop + fmax(fabs(step), burst);
    if (keep_all || step == 0) {
        total += moved;
        counts = as_s32(total);
        return;
    }
    /* Motion drops the counts of a disabled jog itself; none are kept for later here either. */
    if (!wheel_enable)
        return;
    to_go = heading - pos_cmd;
    if (pending * step * to_go < 0) {
        /* Back from where the axis stands: the detents against the motion, and the
         * distance still to go taken back. */
        most = (int)(reach / fabs(step) + SLACK);
        n = pending > most ? most : pending < -most ? -most : pending;
        distance = n * step - to_go;
    } else {
        room = reach - fabs(to_go);
        most = room > 0 ? (int)(room / fabs(step) + SLACK) : 0;
        n = pending > most ? most : pending < -most ? -most : pending;
        distance = n * step;
    }
    /* Short of the limit by a hair: motion refuses a heading past it, rounding included. */
    if (n != 0 && max_limit > min_limit) {
        if (distance > 0 && heading + distance > max_limit - EDGE)
            distance = max_limit - EDGE - heading;
        else if (distance < 0 && heading + distance < min_limit + EDGE)
            distance = min_limit + EDGE - heading;
        if (distance * n * step <= 0)
            n = 0;
    }
    if (n != 0) {
        scale = distance / n;
        total += (unsigned)n;
    }
    dropped += (pending < 0 ? 0u - moved : moved) - (n < 0 ? 0u - (unsigned)n : (unsigned)n);
    counts = as_s32(total);
}
