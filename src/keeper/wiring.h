// What lumtra's pins were linked to and set to, read from the HAL when lumtra died, and
// put back on the new lumtra's pins.
#pragma once

#include <sys/types.h> // pid_t

extern int dead_comp_id;      // HAL id of the dead lumtra's component, 0 when it had left the HAL
extern bool wiring_known;     // true once a wiring was read; kept over a lumtra that dies before rewired
extern bool guard_has_keeper_pins; // lumtra-guard.restarts and lumtra-guard.gave-up exist
extern char kept_outputs[8192]; // "name=value ..." of the dead lumtra's linked count, scale and velocity outputs

// Reads lumtra's component (its id, if it belongs to dead_pid), every one of its pins
// (value and signal) and who else is on the signals its outputs drive. A lumtra that
// died before its wiring was put back leaves the wiring read before it as it was.
void read_wiring(pid_t dead_pid);
// With the dead component gone, nothing drives the signals of its outputs: each bit
// output's signal goes to 0, as lumtra sets them when the pendant is lost. Counts,
// scales and velocities keep their values, as after a loss. A restart other than 0 is
// counted on the guard first.
void make_outputs_safe(unsigned restart);
// The new lumtra's pins back on their signals, its unlinked inputs set again. A bit output takes its signal with the value the new
// lumtra gave it, whenever it wrote it: the signal is made anew with that pin first.
void put_wiring_back();
// lumtra-guard.gave-up to 1, if the guard has it.
void tell_guard_gave_up();
