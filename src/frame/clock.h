// The monotonic clock in milliseconds, and a plain pause, for the USB link's limits.
#pragma once

#include <cstdint> // int64_t
#include <ctime>   // timespec

int64_t monotonic_ms();
// The same clock in microseconds, and as read, for the flight recorder's times.
int64_t monotonic_us();
timespec monotonic_now();
void pause_ms(long ms);

// Owned here.
extern timespec report_clock; // the monotonic clock as read when the report's cycle began

// The report cycle's first step: one read of the clock that every step of the cycle can
// share, so that none of them needs its own.
void read_report_clock();
