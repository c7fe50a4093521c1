// With no pendant there is no operator behind a held button: nothing may keep moving or
// keep commanding, and the HAL is told the pendant is gone. Counts, scales, velocities and
// the display are kept.
#include "frame/safe_outputs.h"

#include "frame/pins.h" // hal_pins

void safe_outputs() {
    LumtraPins &p = *hal_pins;
    for (int axis = 0; axis < AXIS_COUNT; axis++) {
        *p.jog_plus[axis] = 0;
        *p.jog_minus[axis] = 0;
        *p.axis_jog_enable[axis] = 0;
        *p.zero_axis[axis] = 0;
    }
    *p.feed_override_count_enable = 0;
    *p.spindle_override_count_enable = 0;
    *p.rapid_override_count_enable = 0;
    *p.max_velocity_count_enable = 0;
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
    *p.is_connected = 0;
}

// Asked after every report: all eight pins read without a branch between them.
bool direction_pin_set() {
    const LumtraPins &p = *hal_pins;
    int set = 0;
#pragma GCC unroll 4
    for (int axis = 0; axis < AXIS_COUNT; axis++) {
        set |= *p.jog_plus[axis];
        set |= *p.jog_minus[axis];
    }
    return set != 0;
}

void drop_direction_pins() {
    LumtraPins &p = *hal_pins;
    for (int axis = 0; axis < AXIS_COUNT; axis++) {
        *p.jog_plus[axis] = 0;
        *p.jog_minus[axis] = 0;
    }
}
