// The hand-wheel delta: counter difference to detents and direction.
#include "control/wheel.h"

#include "control/switches.h"  // OL, EN
#include "frame/cycle_state.h" // in_buf, first_report

int32_t new_mpg_cnt;
int32_t old_mpg_cnt;
int32_t diff;
int32_t mpg_step;
uint8_t mpg_dir;

// The counter wraps, so a difference beyond half its range is a short move the other
// way. Exactly half the range cannot be told apart from either direction: no motion.
// The first report after the pendant opens only sets the counter's start value:
// nobody turned the wheel from 0 to wherever it happens to stand.
static void motion_from_diff() {
    if (diff == 0 || diff == 128 || diff == -128 || first_report) {
        mpg_step = 0;
    } else if (diff >= 1 && diff <= 127) {
        mpg_step = diff;
        mpg_dir = 0;
    } else if (diff <= -129) {
        mpg_step = 256 + diff;
        mpg_dir = 0;
    } else if (diff <= -1) {
        mpg_step = -diff;
        mpg_dir = 1;
    } else {
        mpg_step = 256 - diff;
        mpg_dir = 1;
    }
}

void hand_wheel_delta() {
    new_mpg_cnt = in_buf[0];
    diff = new_mpg_cnt - old_mpg_cnt;
    motion_from_diff();
    old_mpg_cnt = new_mpg_cnt;
    // Offline, turns are dropped, not deferred: the counter is taken over all the same.
    if (OL && !EN) mpg_step = 0;
}

void reset_wheel() {
    new_mpg_cnt = old_mpg_cnt = diff = mpg_step = 0;
    mpg_dir = 0;
}

int32_t counted_detents(int32_t count) {
    // Unsigned arithmetic wraps at the limits of the 32-bit range without overflow.
    uint32_t n = static_cast<uint32_t>(count);
    uint32_t step = static_cast<uint32_t>(mpg_step);
    return static_cast<int32_t>(mpg_dir ? n - step : n + step);
}
