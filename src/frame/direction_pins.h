// The eight velocity-jog direction pins (jog.N.plus, jog.N.minus), written here only, and
// the bits that say what they hold: the heartbeat, the recorder and a stop read the bits,
// not the eight pins. Which pin is driven, and when, is the jog's to say (control/jog).
#pragma once

#include <cstdint> // uint32_t

// Owned here.
extern uint32_t direction_bits; // the direction pins as written: bit 2N jog.N.plus, 2N+1 minus

// Axis `axis` (0 to AXIS_COUNT - 1) in one direction and every other pin 0; any other
// axis (NO_AXIS): all eight 0.
void set_direction_pins(int axis, bool minus);
// True while any of the eight is 1.
bool direction_pin_set();
// A silent pendant cannot say that the jog button was let go: the jog stops, and the
// next report sets the pins again if the button is still held.
void drop_direction_pins();
void reset_direction_pins();
