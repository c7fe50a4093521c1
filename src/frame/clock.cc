// The link's limits are measured on the monotonic clock, which no time setting moves.
#include "frame/clock.h"

#include <ctime> // clock_gettime, nanosleep

// 64 bits: on the 32-bit target a long of milliseconds since boot overflows in 24 days.
int64_t monotonic_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// clock_gettime is served by the vDSO on every target: no system call, a few dozen
// instructions, cheap enough for every report.
int64_t monotonic_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

timespec monotonic_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec report_clock;

// Straight into the shared time: no copy through the stack.
void read_report_clock() {
    clock_gettime(CLOCK_MONOTONIC, &report_clock);
}

void pause_ms(long ms) {
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}
