// Commands: level, latched and pulse outputs driven by the e-stop button and dclickEN.
#include "control/commands.h"

#include "control/switches.h" // ES, halfSec, dclickEN, mode_pos, selected_axis
#include "frame/countdowns.h" // cnt_8
#include "frame/pins.h"       // hal_pins

uint8_t flag_8;
uint8_t pre_ES;
uint8_t machine_lock;
uint8_t flag_1;

// While the button is held the request follows the blink clock, so it is asserted again
// and again; a fresh press asserts it at once whatever phase the clock is in. Once the
// button is let go and the machine reports its e-stop active, a reset pulse follows.
void estop_step() {
    if (ES) {
        *hal_pins->estop_activate = 1;
        flag_8 = 1;
    }
    if (halfSec) *hal_pins->estop_activate = 0;
    if (ES && !pre_ES) *hal_pins->estop_activate = 1;
    if (!ES && flag_8 && *hal_pins->estop_is_activated) {
        *hal_pins->estop_reset = 1;
        flag_8 = 0;
        cnt_8 = RESET_PULSE_REPORTS;
    }
    if (cnt_8 == 0) *hal_pins->estop_reset = 0;
    pre_ES = ES;
}

// A pair of latched commands chosen by the machine's state when the double click comes:
// the state is read once, so the command sent is the one the page asked for, and the
// latch lets one hold of the double click send only one.
static void latched_pair(bool state, hal_bit_t *if_true, hal_bit_t *if_false, uint8_t &latch) {
    if (dclickEN && latch) {
        *(state ? if_true : if_false) = 1;
        latch = 0;
    } else if (!dclickEN) {
        *if_true = 0;
        *if_false = 0;
        latch = 1;
    }
}

void machine_power_handler() {
    if (mode_pos != MODE_MACHINE_POWER) return;
    latched_pair(*hal_pins->machine_ison, hal_pins->machine_off, hal_pins->machine_on,
                 machine_lock);
}

// Level outputs: 1 while the double click is held on the selected axis.
void zero_axis_handler() {
    int axis = selected_axis();
    if (dclickEN && axis != NO_AXIS) {
        *hal_pins->zero_axis[axis] = 1;
        return;
    }
    for (int n = 0; n < AXIS_COUNT; n++)
        *hal_pins->zero_axis[n] = 0;
}

void go_to_zero_handler() {
    *hal_pins->go_to_zero = dclickEN;
}

// One page for three commands: the program's state when confirmed picks the one asked for.
void program_handler() {
    if (dclickEN && flag_1) {
        if (*hal_pins->program_is_idle)
            *hal_pins->program_run = 1;
        else if (*hal_pins->program_is_paused)
            *hal_pins->program_resume = 1;
        else if (*hal_pins->program_is_running)
            *hal_pins->program_pause = 1;
        flag_1 = 0;
    } else if (!dclickEN) {
        *hal_pins->program_resume = 0;
        *hal_pins->program_run = 0;
        *hal_pins->program_pause = 0;
        flag_1 = 1;
    }
}

void program_stop_handler() {
    *hal_pins->program_stop = dclickEN;
}

void spindle_handler() {
    latched_pair(*hal_pins->spindle_is_on, hal_pins->spindle_stop, hal_pins->spindle_start, flag_1);
}

void reset_commands() {
    flag_8 = pre_ES = machine_lock = flag_1 = 0;
}
