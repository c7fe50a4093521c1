// The monotonic clock in milliseconds, and a plain pause, for the USB link's limits.
#pragma once

#include <cstdint> // int64_t
#include <ctime>   // timespec

int64_t monotonic_ms();
// The same clock in microseconds, and as read, for the flight recorder's times.
int64_t monotonic_us();
timespec monotonic_now();
void pause_ms(long ms);
