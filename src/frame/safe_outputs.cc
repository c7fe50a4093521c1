// With no pendant there is no operator behind a held button: nothing may keep moving or
// keep commanding, and the HAL is told the pendant is gone. Counts, scales, velocities and
// the display are kept. The direction and command pins are their owners' to write, each
// with the bits that say what the pins hold.
#include "frame/safe_outputs.h"

#include "control/commands.h" // stop_commands
#include "control/jog.h"      // stop_directions, direction_bits
#include "frame/pins.h"       // hal_pins

void safe_outputs() {
    LumtraPins &p = *hal_pins;
    stop_directions();
    stop_commands();
    for (int axis = 0; axis < AXIS_COUNT; axis++)
        *p.axis_jog_enable[axis] = 0;
    *p.feed_override_count_enable = 0;
    *p.spindle_override_count_enable = 0;
    *p.rapid_override_count_enable = 0;
    *p.max_velocity_count_enable = 0;
    *p.is_connected = 0;
}

// Asked after every report: jog.cc keeps the bits with the pins, so no pin is read.
bool direction_pin_set() {
    return direction_bits != 0;
}

void drop_direction_pins() {
    stop_directions();
}
