// The hand-wheel delta: counter difference to detents and direction.
#include "control/wheel.h"

#include "control/switches.h"     // OL, EN
#include "frame/cycle_state.h"    // in_buf, first_report
#include "frame/pendant_report.h" // read_controls, wheel_detents

int32_t new_mpg_cnt;
int32_t old_mpg_cnt;
int32_t diff;
int32_t mpg_step;
uint8_t mpg_dir;

// The first report after the pendant opens only sets the counter's start value:
// nobody turned the wheel from 0 to wherever it happens to stand. A report without
// motion keeps the direction of the last one.
static void motion_from_counter() {
    int32_t detents = first_report ? 0
                                   : wheel_detents(static_cast<uint8_t>(old_mpg_cnt),
                                                   static_cast<uint8_t>(new_mpg_cnt));
    if (detents > 0) {
        mpg_step = detents;
        mpg_dir = 0;
    } else if (detents < 0) {
        mpg_step = -detents;
        mpg_dir = 1;
    } else {
        mpg_step = 0;
    }
}

void hand_wheel_delta() {
    PendantControls c;
    read_controls(in_buf, &c);
    new_mpg_cnt = c.wheel;
    diff = new_mpg_cnt - old_mpg_cnt;
    motion_from_counter();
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
