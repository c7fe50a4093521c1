// Number fields of the display: render a value into a scratch text, copy its leading characters.
#pragma once

#include <cstdint> // uint8_t

constexpr int SCRATCH_SIZE = 17; // 16 characters and a terminator; longer texts are cut

// Owned here. Each keeps what was last rendered into it, and pages without a selected
// axis show that text again, so they are shared between pages on purpose.
extern char xdro[SCRATCH_SIZE];          // positions, step size, overrides, max velocity
extern char c_percent_dro[SCRATCH_SIZE]; // percentages and velocities per minute
extern char stepDro[SCRATCH_SIZE];       // the jog page's step field

// Each writes its field into the display line starting at position at.
void position_field(int at, int axis);
void go_to_zero_field(int at);
void step_field(int at);
void step_size_field(int at);
void percentage_field(int at, float percent, char *scratch);
void velocity_field(int at, float percent, int axis);
void override_field(int at, double factor);
void max_velocity_field(int at);
void decimal_digit(int at);
void slow_rate_digit(int at);
// Copies n leading characters of a scratch text as it stands, terminator and all.
void copy_scratch(int at, const char *scratch, int n);
void reset_fields();
