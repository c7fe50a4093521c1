// Commands: level, latched and pulse outputs driven by the e-stop button and dclickEN.
#include "control/commands.h"

#include "control/switches.h" // ES, halfSec, dclickEN, mode_pos, selected_axis
#include "frame/countdowns.h" // cnt_8
#include "frame/pins.h"       // hal_pins

uint8_t flag_8;
uint8_t pre_ES;
uint8_t machine_lock;
uint8_t flag_1;
uint32_t command_bits;

// Every write of a command output goes through here, so that its bit says what the pin
// holds: the recorder reads one word instead of fifteen pins.
static inline void put(hal_bit_t *pin, uint32_t bit, bool on) {
    *pin = on;
    command_bits = (command_bits & ~bit) | (on ? bit : 0);
}

// While the button is held the request follows the blink clock, so it is asserted again
// and again; a fresh press asserts it at once whatever phase the clock is in. Once the
// button is let go and the machine reports its e-stop active, a reset pulse follows.
// The button itself goes out as a level, for lumtra_guard in the servo thread: a pulse
// as short as a report could fall between two of halui's looks, a level cannot fall
// between two servo periods. Written before the report's beat, so that the guard never
// sees this report's beat with the last report's button; and only when it changes, as
// nothing else writes the pin and the pin starts at 0 as pre_ES does.
void estop_step() {
    if (ES != pre_ES) *hal_pins->estop_button = ES;
    if (ES) {
        put(hal_pins->estop_activate, ESTOP_ACTIVATE_BIT, 1);
        flag_8 = 1;
    }
    if (halfSec) put(hal_pins->estop_activate, ESTOP_ACTIVATE_BIT, 0);
    if (ES && !pre_ES) put(hal_pins->estop_activate, ESTOP_ACTIVATE_BIT, 1);
    if (!ES && flag_8 && *hal_pins->estop_is_activated) {
        put(hal_pins->estop_reset, ESTOP_RESET_BIT, 1);
        flag_8 = 0;
        cnt_8 = RESET_PULSE_REPORTS;
    }
    if (cnt_8 == 0) put(hal_pins->estop_reset, ESTOP_RESET_BIT, 0);
    pre_ES = ES;
}

// A pair of latched commands chosen by the machine's state when the double click comes:
// the state is read once, so the command sent is the one the page asked for, and the
// latch lets one hold of the double click send only one.
static void latched_pair(bool state, hal_bit_t *if_true, uint32_t true_bit, hal_bit_t *if_false,
                         uint32_t false_bit, uint8_t &latch) {
    if (dclickEN && latch) {
        if (state) put(if_true, true_bit, 1);
        else put(if_false, false_bit, 1);
        latch = 0;
    } else if (!dclickEN) {
        put(if_true, true_bit, 0);
        put(if_false, false_bit, 0);
        latch = 1;
    }
}

void machine_power_handler() {
    if (mode_pos != MODE_MACHINE_POWER) return;
    latched_pair(*hal_pins->machine_ison, hal_pins->machine_off, MACHINE_OFF_BIT,
                 hal_pins->machine_on, MACHINE_ON_BIT, machine_lock);
}

// Level outputs: 1 while the double click is held on the selected axis.
void zero_axis_handler() {
    int axis = selected_axis();
    if (dclickEN && axis != NO_AXIS) {
        put(hal_pins->zero_axis[axis], ZERO_X_BIT << axis, 1);
        return;
    }
    for (int n = 0; n < AXIS_COUNT; n++)
        put(hal_pins->zero_axis[n], ZERO_X_BIT << n, 0);
}

void go_to_zero_handler() {
    put(hal_pins->go_to_zero, GO_TO_ZERO_BIT, dclickEN);
}

// One page for three commands: the program's state when confirmed picks the one asked for.
void program_handler() {
    if (dclickEN && flag_1) {
        if (*hal_pins->program_is_idle)
            put(hal_pins->program_run, PROGRAM_RUN_BIT, 1);
        else if (*hal_pins->program_is_paused)
            put(hal_pins->program_resume, PROGRAM_RESUME_BIT, 1);
        else if (*hal_pins->program_is_running)
            put(hal_pins->program_pause, PROGRAM_PAUSE_BIT, 1);
        flag_1 = 0;
    } else if (!dclickEN) {
        put(hal_pins->program_resume, PROGRAM_RESUME_BIT, 0);
        put(hal_pins->program_run, PROGRAM_RUN_BIT, 0);
        put(hal_pins->program_pause, PROGRAM_PAUSE_BIT, 0);
        flag_1 = 1;
    }
}

void program_stop_handler() {
    put(hal_pins->program_stop, PROGRAM_STOP_BIT, dclickEN);
}

void spindle_handler() {
    latched_pair(*hal_pins->spindle_is_on, hal_pins->spindle_stop, SPINDLE_STOP_BIT,
                 hal_pins->spindle_start, SPINDLE_START_BIT, flag_1);
}

void reset_commands() {
    flag_8 = pre_ES = machine_lock = flag_1 = 0;
    command_bits = 0; // as the pins of a fresh HAL
}

// lumtra.estop.button is not a command: a pendant lost with its e-stop pressed has not
// let go of it, and the guard holds the machine until a working pendant says it has.
void stop_commands() {
    LumtraPins &p = *hal_pins;
    for (int axis = 0; axis < AXIS_COUNT; axis++)
        *p.zero_axis[axis] = 0;
    *p.estop_activate = 0;
    *p.estop_reset = 0;
    *p.machine_on = 0;
    *p.machine_off = 0;
    *p.go_to_zero = 0;
    *p.program_run = 0;
    *p.program_resume = 0;
    *p.program_pause = 0;
    *p.program_stop = 0;
    *p.spindle_start = 0;
    *p.spindle_stop = 0;
    command_bits = 0;
}
