// Countdowns in reports: the frame decrements them, the named step loads them.
#pragma once

#include <cstdint> // int32_t

constexpr int32_t STARTUP_REPORTS = 2000; // cnt_6 start: the start-up copy runs in report 1999

extern int32_t cnt_3; // reports until the max-velocity restore may fire; jog loads 200
extern int32_t cnt_6; // reports until the start-up copy; starts at 2000, never loaded again
extern int32_t cnt_8; // reports left in the e-stop reset pulse; the e-stop step loads 100
extern int32_t cnt_9; // reports left in the percentage-page hold; the display loads 300

void countdown_step();
void reset_countdowns();
