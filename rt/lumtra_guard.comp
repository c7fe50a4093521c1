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
(50 ms) as well as with every report. When the heartbeat has not changed for timeout seconds while a
direction input is 1, the guard trips: every direction output goes to 0,
tripped goes to 1 and trips counts one more. Each output then stays 0 until
its own input has gone to 0, so a lumtra that goes on after SIGCONT with the
jog button still held moves nothing: the operator lets go and presses again.
tripped goes back to 0 once every input it cut has gone to 0. The time is
the servo thread's own (its period), so a user-space process that cannot run
cannot hold the guard off either. A wiring that links lumtra.jog.N.plus or
lumtra.jog.N.minus straight to halui has none of this protection.

The pendant's e-stop. The pendant's e-stop button acts only while the pendant
reports to a live lumtra: lumtra changes lumtra.heartbeat with every report (a
working pendant reports at least twice a second, on its half-second clock), and
sets lumtra.is-connected to 0 when the pendant is unplugged or has been silent
for a second. pendant-ok is 1 while is-connected is 1 and the heartbeat changed
within ok-timeout seconds; so an unplugged or silent pendant and a killed or
stopped lumtra all make it 0. ok-timeout sits above lumtra's second of silence,
so that a silent pendant is told by is-connected first, and the heartbeat
stopped with is-connected still at 1 means lumtra is not running.

Each change of pendant-ok is told to the operator once, on LinuxCNC's operator
channel (the motion module takes a realtime error message there, and every GUI
shows it): the loss, and which of the two it is, then that the pendant works
again. Before the pendant first worked, a loss is told only once the machine is
switched on (machine-on) without it. restarts and gave-up are set by lumtra's
keeper, which restarts a lumtra that died: each new restart and the keeper
giving up are told once too.

The pendant's e-stop button, in the servo thread. lumtra.estop.button is 1
while the pendant reports its e-stop button pressed; lumtra keeps it while the
pendant is lost, and the keeper keeps a dead lumtra's. From the first period
that sees it at 1, estop-held is 1 and estop-presses counts one more:
motion-enable-out (for motion.enable, the configuration's own driver of
motion.enable on motion-enable-in) goes to 0, so that motion is off in the next
period, and estop-chain-out opens the e-stop chain into
iocontrol.0.emc-enable-in, so that LinuxCNC goes into e-stop without halui.
Held means held: estop-held goes back to 0 only when estop-button is 0 with
pendant-ok at 1, that is when a live lumtra with the pendant connected reports
the button released. A lumtra that died or stopped, an unplugged pendant, a
keeper that gave up: the guard holds on. lumtra writes the button before the
report's heartbeat, so a beat that makes pendant-ok 1 comes with its report's
button.

halui's e-stop request goes through the guard as well: estop-activate-in
comes from lumtra.estop.activate, estop-activate-out goes to
halui.estop.activate. It is estop-activate-in, but 1 for 0.2 s from a press:
lumtra.estop.activate follows the pendant's half-second clock while the button
is held, and a press in the clock's second half makes it 1 for one report
only, shorter than halui's loop; halui, which acts on rising edges, would then
put LinuxCNC in e-stop only at the clock's next phase, up to half a second
later. After the 0.2 s it follows estop-activate-in, which re-asserts the
e-stop once a second while the button is held.

The press's request ends with the release: lumtra.estop.activate keeps its
value past it, and estop-activate-out is 0 from the release until
estop-activate-in falls. A request that comes with no press held passes as it
comes.

Where the wiring joined estop-chain-out to iocontrol.0.emc-enable-in, it sets
estop-chain-joined to 1. iocontrol then puts LinuxCNC in e-stop in its next
cycle; halui's request at the same moment makes it slower, not faster (task
waits on iocontrol to carry out its own e-stop command, one cycle more). So
with estop-chain-joined, estop-activate-out stays 0 for estop-halui-delay
seconds after a press, and its 0.2 s at 1 start then: halui's request is the
fallback for an iocontrol that did not act, and never comes after a quick
press was released (it would follow the pendant's reset).

estop-chain-out is estop-chain-in, but 0 from a press of the pendant's e-stop
(and, with estop-on-loss at 1, from pendant-ok going to 0) until the operator
resets the e-stop (estop-reset, from iocontrol.0.user-request-enable) with the
button released and pendant-ok at 1: the wiring puts it between the
configuration's e-stop chain and iocontrol.0.emc-enable-in. Without the hold,
LinuxCNC would leave the e-stop by itself once the button is released (a reset
asked during the press leaves iocontrol's user-enable-out at 1). Not wired,
estop-chain-in stays 1.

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
pin in u32 heartbeat "lumtra.heartbeat: changes with every report, and every 50 ms while lumtra holds a direction pin";
pin in float timeout = 0.2 "Seconds without a heartbeat, a direction input held, before the guard trips";
pin out bit tripped "TRUE from a trip until every direction input it cut has gone to 0";
pin out u32 trips "Trips since the guard was loaded";

pin in bit is-connected "lumtra.is-connected: the pendant is plugged in and reports";
pin in float ok-timeout = 1.25 "Seconds without a heartbeat, with is-connected at 1, after which pendant-ok is 0";
pin out bit pendant-ok "TRUE while the pendant's e-stop can act: is-connected, and a heartbeat within ok-timeout";
pin in bit machine-on "The machine is on: a loss before the pendant first worked is told only then";
pin in u32 restarts "Set by lumtra's keeper: each change tells the operator that lumtra was restarted";
pin in bit gave-up "Set by lumtra's keeper when it stopped restarting lumtra: told once";
pin in bit estop-chain-in = 1 "The machine's own e-stop chain, where the pendant is part of it";
pin in bit estop-reset "iocontrol.0.user-request-enable: the operator's e-stop reset";
pin out bit estop-chain-out "estop-chain-in, unless the pendant's e-stop (or, with estop-on-loss, a loss) came since the last reset: for iocontrol.0.emc-enable-in";
pin in bit estop-on-loss = 0 "1: pendant-ok going to 0 opens estop-chain-out until a reset, as a press does ([LUMTRA]ESTOP_ON_LOSS)";
pin in bit estop-button "lumtra.estop.button: the pendant's e-stop button is pressed";
pin out bit estop-held "TRUE from a press until a live lumtra, the pendant connected, reports the button released";
pin out u32 estop-presses "Presses of the pendant's e-stop since the guard was loaded";
pin in bit estop-activate-in "lumtra.estop.activate: the pendant's e-stop request for halui, on its half-second clock";
pin out bit estop-activate-out "estop-activate-in, but 1 for 0.2 s from a press (with estop-chain-joined, 0 for estop-halui-delay after it, then 1 for 0.2 s), and 0 from the release until estop-activate-in falls: for halui.estop.activate";
pin in bit estop-chain-joined = 0 "1: estop-chain-out reaches iocontrol.0.emc-enable-in (set by the wiring that joined it)";
pin in float estop-halui-delay = 0.3 "Seconds from a press before halui's request passes, with estop-chain-joined";
pin in bit motion-enable-in = 1 "What the configuration drives motion.enable with";
pin out bit motion-enable-out "motion-enable-in, but 0 while estop-held: for motion.enable";

variable hal_u32_t last_beat;
variable double quiet;        // seconds the heartbeat has not changed with a direction held
variable int cut_plus[4];     // 1: this output was cut by a trip, until its input goes to 0
variable int cut_minus[4];
variable hal_u32_t ok_beat;   // the heartbeat as pendant-ok last saw it change
variable double ok_quiet;     // seconds it has not changed since
variable int worked;          // 1: pendant-ok has been 1 since the guard was loaded
variable int told_loss;       // 1: the operator was told of a loss not yet over
variable hal_u32_t restarts_told; // restarts as last told, so that each change is told once
variable hal_u32_t restarts_seen; // restarts as watch_pendant last saw it
variable int gave_up_told;    // gave-up as last seen, for its rising edge
variable int chain_cut;       // 1: a press (or a loss) came, estop-chain-out held at 0 until a reset
variable int last_reset;      // estop-reset in the last period, for its rising edge
variable int held_told;       // estop-held as last told, so that each press is told once
variable double since_press;  // seconds since the press, as far as request_estop needs to count
variable int carried;         // 1: estop-activate-in has been 1 since a press was released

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

static void watch_pendant(struct __comp_state *__comp_inst, double period_s) {
    // The keeper counts a restart as soon as lumtra died: the dead process's last beat
    // is not the new one's, so the heartbeat counts as stopped until it changes again.
    if (restarts != restarts_seen) {
        restarts_seen = restarts;
        ok_beat = heartbeat;
        ok_quiet = ok_timeout;
    }
    if (heartbeat != ok_beat) {
        ok_beat = heartbeat;
        ok_quiet = 0;
    } else if (ok_quiet < ok_timeout) {
        ok_quiet += period_s; // no further: it would only lose precision
    }
    // A keeper that gave up leaves no lumtra: whatever its last pins said, the pendant is lost.
    pendant_ok = is_connected && ok_quiet < ok_timeout && !gave_up;
}

// A chain that closed again by itself would take LinuxCNC out of e-stop with no one
// asking (iocontrol leaves user-enable-out at 1 through an outside e-stop): the cut
// holds until the operator resets with the pendant working.
static void cut_chain(struct __comp_state *__comp_inst) {
    if (estop_held || (!pendant_ok && estop_on_loss))
        chain_cut = 1;
    else if (estop_reset && !last_reset)
        chain_cut = 0;
    last_reset = estop_reset;
    estop_chain_out = estop_chain_in && !chain_cut;
}

// Only a live lumtra lets go: a dead one's button keeps its last value, and a button of 0
// from a lumtra not yet beating (a new one the keeper started, whose pin begins at 0)
// does not count. The fence pairs with lumtra's between its button and its beat.
static void hold_estop(struct __comp_state *__comp_inst) {
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (estop_button) {
        if (!estop_held) {
            estop_presses++;
            since_press = 0;
        }
        estop_held = 1;
    } else if (pendant_ok) {
        estop_held = 0;
    }
    motion_enable_out = motion_enable_in && !estop_held;
}

// halui samples its pins in its own loop and acts on a rising edge only. A press that comes
// while the pendant's clock is in its second half makes lumtra.estop.activate 1 for a single
// report, which halui misses more often than not, and the next rise is up to half a second
// away. So halui's copy stays 1 for STRETCH_S from the press, whatever lumtra's does (a lumtra
// that died right after the press included); after that it follows lumtra's, which re-asserts
// the e-stop once a second while the button is held.
//
// Where the guard's chain reaches iocontrol, iocontrol puts LinuxCNC in e-stop in its next
// cycle by itself, and a request through halui in the same moment only delays that: task then
// waits on iocontrol to carry out its own e-stop command, a cycle more. So halui's request
// waits estop-halui-delay, in case iocontrol did not act, and is stretched from then on.
// Either way the press's request ends with the release: let through after a quick press was
// released, it would come after the pendant's reset and put LinuxCNC back in e-stop.
#define STRETCH_S 0.2

static void request_estop(struct __comp_state *__comp_inst, double period_s) {
    double start = estop_chain_joined ? estop_halui_delay : 0;
    if (estop_held) {
        if (since_press < start + STRETCH_S) since_press += period_s;
        estop_activate_out = since_press >= start && (estop_activate_in || since_press < start + STRETCH_S);
        // lumtra's request keeps its value past the release: that one is the press's.
        carried = 1;
    } else {
        if (!estop_activate_in) carried = 0;
        // A request with no press held (a wiring of its own, say) passes as it comes.
        estop_activate_out = estop_activate_in && !carried;
    }
}

// What a loss means to the operator, said first: a press still holds, the button of a
// pendant lost otherwise does nothing.
static const char *loss_lead(struct __comp_state *__comp_inst) {
    return estop_held ? "the pendant's e-stop holds LinuxCNC in e-stop until the pendant works again"
                      : "the pendant's e-stop does not act";
}

// One message per change, from this realtime function: the motion module passes realtime
// error messages on to LinuxCNC's operator channel. Nothing is printed while nothing changes.
static void tell_operator(struct __comp_state *__comp_inst) {
    if (restarts != restarts_told) {
        restarts_told = restarts;
        rtapi_print_msg(RTAPI_MSG_ERR, "lumtra: %s%s: lumtra died and is restarted (restart %u since "
                        "LinuxCNC started)\n", loss_lead(__comp_inst),
                        estop_held ? "" : " until the pendant works again", (unsigned)restarts);
        // The death is the loss the operator is told of: is-connected falls just after.
        told_loss = 1;
    }
    if (gave_up && !gave_up_told) {
        rtapi_print_msg(RTAPI_MSG_ERR, "lumtra: %s, the pendant is dead: lumtra died 5 times within a "
                        "minute and is not restarted again. Look at lumtra's lines in LinuxCNC's terminal "
                        "output or log, and restart LinuxCNC once that is fixed\n",
                        estop_held ? "the pendant's e-stop holds LinuxCNC in e-stop until LinuxCNC is "
                                     "restarted"
                                   : "the pendant's e-stop does not act");
        told_loss = 1;
    }
    gave_up_told = gave_up;
    if (estop_held && !held_told)
        rtapi_print_msg(RTAPI_MSG_ERR, "lumtra: the pendant's e-stop is pressed: LinuxCNC stays stopped "
                        "until it is released\n");
    held_told = estop_held;
    if (pendant_ok) {
        if (told_loss)
            rtapi_print_msg(RTAPI_MSG_ERR, "lumtra: the pendant's e-stop acts again: the pendant works again\n");
        told_loss = 0;
        worked = 1;
    } else if (!told_loss && (worked || machine_on)) {
        if (is_connected)
            rtapi_print_msg(RTAPI_MSG_ERR, "lumtra: %s: lumtra is not responding (it stopped with the "
                            "pendant connected)\n", loss_lead(__comp_inst));
        else
            rtapi_print_msg(RTAPI_MSG_ERR, "lumtra: %s: the pendant is disconnected or silent\n",
                            loss_lead(__comp_inst));
        told_loss = 1;
    }
}

FUNCTION(_) {
    int n;
    for (n = 0; n < 4; n++)
        axis_limit(n) = axis_wanted(n) > 0 ? axis_wanted(n) : axis_full(n);
    is_moving = current_vel > 0;
    watch_heartbeat(__comp_inst, fperiod);
    pass_directions(__comp_inst);
    watch_pendant(__comp_inst, fperiod);
    hold_estop(__comp_inst);
    request_estop(__comp_inst, fperiod);
    cut_chain(__comp_inst);
    tell_operator(__comp_inst);
}
