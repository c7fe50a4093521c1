// The hand wheel's motion in one report, from its 8-bit detent counter.
#pragma once

#include <cstdint> // int32_t, uint8_t

// Owned here, written by hand_wheel_delta only.
extern int32_t new_mpg_cnt; // wheel counter of this report, 0 to 255
extern int32_t old_mpg_cnt; // wheel counter of the previous report, 0 to 255
extern int32_t diff;        // new_mpg_cnt - old_mpg_cnt, -255 to 255
extern int32_t mpg_step;    // detents moved since the previous report, 0 to 127
extern uint8_t mpg_dir;     // direction of the last movement: 0 counter up, 1 down

void hand_wheel_delta();
void reset_wheel();

// A running count moved by this report's detents: down when mpg_dir is 1, else up.
int32_t counted_detents(int32_t count);
