// Number fields of the display: render a value into a scratch text, copy its leading characters.
#pragma once

#include <cstdint> // uint8_t
#include <cstring> // memcpy

#include "frame/cycle_state.h" // out_buf, DISPLAY_SIZE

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
// Copies n leading characters of a scratch text as it stands, terminator and all. The
// display line is out_buf bytes 0 to 15; a field never reaches past it. In line, so
// that a copy of a known length is a move or two, not a loop.
inline void copy_scratch(int at, const char *scratch, int n) {
    if (at + n <= DISPLAY_SIZE) {
        memcpy(out_buf + at, scratch, static_cast<size_t>(n));
        return;
    }
    for (int i = 0; at + i < DISPLAY_SIZE; i++)
        out_buf[at + i] = static_cast<uint8_t>(scratch[i]);
}
// The next render of each scratch text is made afresh, whatever it was made from before.
void forget_rendered();
void reset_fields();
