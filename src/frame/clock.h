// The monotonic clock in milliseconds, and a plain pause, for the USB link's limits.
#pragma once

#include <cstdint> // int64_t

int64_t monotonic_ms();
// The same clock in microseconds, for the flight recorder's times.
int64_t monotonic_us();
void pause_ms(long ms);
