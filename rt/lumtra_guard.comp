component lumtra_guard "Servo-thread helpers for the lumtra pendant's wiring, and its jog guard";

description """
Loaded by the pendant's wiring (lumtra.tcl, lumtra.hal) under the instance
name lumtra-guard, so that the wiring needs none of the general-purpose
modules (comp, mux2) that a machine configuration may load for itself:
LinuxCNC loads each realtime module only once.

The jog guard. lumtra is a user-space process, and its pins are only as alive
as it is: killed (a crash, the OOM killer) or stopped (a debugger, SIGSTOP, a
starved machine) it leaves a held direction pin at 1, and halui jogs the axis
on until a soft limit. So the eight direction pins lumtra.jog.N.plus and
lumtra.jog.N.minus reach halui only through this guard: jog.N.plus-in and
jog.N.minus-in come from lumtra, jog.N.plus-out and jog.N.minus-out go on.
While any of them is 1, lumtra changes lumtra.heartbeat at a fixed period
(50 ms). When the heartbeat has not changed for timeout seconds while a
direction input is 1, the guard trips: every direction output goes to 0,
tripped goes to 1 and trips counts one more. Each output then stays 0 until
its own input has gone to 0, so a lumtra that goes on after SIGCONT with the
jog button still held moves nothing: the operator lets go and presses again.
tripped goes back to 0 once every input it cut has gone to 0. The time is
the servo thread's own (its period), so a user-space process that cannot run
cannot hold the guard off either. A wiring that links lumtra.jog.N.plus or
lumtra.jog.N.minus straight to halui has none of this protection.

The pendant's lumtra.ini.N.max.vel outputs read 0 until the component first
sets them, and an axis velocity limit of 0 stops the axis dead; so a wanted
limit passes only while it is above 0, and the INI's full value stands
otherwise.

is-moving tells the pendant that the machine moves by any means (program,
MDI, teleop or joint jog): motion.in-position stays TRUE through a teleop
jog, so only the tool-path speed says so.
""";

pin in float axis.#.wanted[4] "The limit the pendant wants (lumtra.ini.N.max.vel)";
pin in float axis.#.full[4] "The axis's full maximum velocity, from the INI";
pin out float axis.#.limit[4] "wanted while it is above 0, else full: for ini.L.max_velocity";
pin in float current-vel "motion.current-vel";
pin out bit is-moving "TRUE while current-vel is above 0";

pin in bit jog.#.plus-in[4] "lumtra.jog.N.plus";
pin in bit jog.#.minus-in[4] "lumtra.jog.N.minus";
pin out bit jog.#.plus-out[4] "jog.N.plus-in while lumtra is alive: for halui.axis.L.plus (and halui.joint.J.plus)";
pin out bit jog.#.minus-out[4] "jog.N.minus-in while lumtra is alive: for halui.axis.L.minus (and halui.joint.J.minus)";
pin in u32 heartbeat "lumtra.heartbeat: changes every 50 ms while lumtra holds a direction pin";
pin in float timeout = 0.2 "Seconds without a heartbeat, a direction input held, before the guard trips";
pin out bit tripped "TRUE from a trip until every direction input it cut has gone to 0";
pin out u32 trips "Trips since the guard was loaded";

variable hal_u32_t last_beat;
variable double quiet;        // seconds the heartbeat has not changed with a direction held
variable int cut_plus[4];     // 1: this output was cut by a trip, until its input goes to 0
variable int cut_minus[4];

function _;
license "GPL-2+";
author "lumtra maintainers";
;;

static int any_direction(struct __comp_state *__comp_inst) {
    int n;
    for (n = 0; n < 4; n++)
        if (jog_plus_in(n) || jog_minus_in(n)) return 1;
    return 0;
}

// A lumtra that holds no direction pin owes no heartbeat, so the time without one
// counts only while a direction input is 1, and starts afresh at every press.
static void watch_heartbeat(struct __comp_state *__comp_inst, double period_s) {
    int n;
    if (heartbeat != last_beat || !any_direction(__comp_inst)) {
        last_beat = heartbeat;
        quiet = 0;
        return;
    }
    quiet += period_s;
    if (quiet < timeout) return;
    for (n = 0; n < 4; n++) {
        cut_plus[n] = 1;
        cut_minus[n] = 1;
    }
    if (!tripped) trips++;
    tripped = 1;
    quiet = 0;
}

static void pass_directions(struct __comp_state *__comp_inst) {
    int n, cut = 0;
    for (n = 0; n < 4; n++) {
        if (!jog_plus_in(n)) cut_plus[n] = 0;
        if (!jog_minus_in(n)) cut_minus[n] = 0;
        jog_plus_out(n) = jog_plus_in(n) && !cut_plus[n];
        jog_minus_out(n) = jog_minus_in(n) && !cut_minus[n];
        cut |= cut_plus[n] | cut_minus[n];
    }
    tripped = cut;
}

FUNCTION(_) {
    int n;
    for (n = 0; n < 4; n++)
        axis_limit(n) = axis_wanted(n) > 0 ? axis_wanted(n) : axis_full(n);
    is_moving = current_vel > 0;
    watch_heartbeat(__comp_inst, fperiod);
    pass_directions(__comp_inst);
}
