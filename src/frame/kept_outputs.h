// A lumtra started again by a keeper takes up the counts, scales and velocities that the
// dead one left on its signals, as a lost pendant keeps them.
#pragma once

// Sets each output pin that LUMTRA_KEPT names ("lumtra.jog-counts=12 lumtra.jog-scale=0.01")
// to its value before the HAL links the pin: a linked output gives its signal its own
// value, and a count that went back to 0 would read as wheel motion. Bit outputs and
// inputs are not taken; nothing without the variable.
void take_kept_outputs();
