// Each pin is written once per report, with its final value: motion reads these pins on
// its own clock, and a pin dropped to 0 for a moment would stutter the jog.
#include "frame/direction_pins.h"

#include "frame/pins.h" // hal_pins, AXIS_COUNT

uint32_t direction_bits;

void set_direction_pins(int axis, bool minus) {
#pragma GCC unroll 4
    for (int n = 0; n < AXIS_COUNT; n++) {
        *hal_pins->jog_plus[n] = n == axis && !minus;
        *hal_pins->jog_minus[n] = n == axis && minus;
    }
    direction_bits = axis >= 0 && axis < AXIS_COUNT ? 1u << (2 * axis + minus) : 0;
}

// Asked after every report and between reports: the bits go with the pins, so no pin is read.
bool direction_pin_set() {
    return direction_bits != 0;
}

void drop_direction_pins() {
    set_direction_pins(-1, false); // no axis: all eight 0
}

void reset_direction_pins() {
    direction_bits = 0; // as the pins of a fresh HAL
}
