// The countdown step: every countdown counts reports, so the pendant's rate is the clock.
#include "frame/countdowns.h"

int32_t cnt_3;
int32_t cnt_6 = STARTUP_REPORTS;
int32_t cnt_8;
int32_t cnt_9;

static void count_down(int32_t &count) {
    if (count > 0) count--;
}

void countdown_step() {
    count_down(cnt_3);
    count_down(cnt_6);
    count_down(cnt_8);
    count_down(cnt_9);
}

void reset_countdowns() {
    cnt_3 = 0;
    cnt_6 = STARTUP_REPORTS;
    cnt_8 = 0;
    cnt_9 = 0;
}
