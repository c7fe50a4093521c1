// Outputs that move the machine or command it, set to 0 when the pendant goes away or the
// component ends, and the direction pins alone when the pendant falls silent.
#pragma once

void safe_outputs();
// True while any of the eight velocity-jog direction pins is 1.
bool direction_pin_set();
// A silent pendant cannot say that the jog button was let go: the jog stops, and the
// next report sets the pins again if the button is still held.
void drop_direction_pins();
