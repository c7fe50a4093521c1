// Settings chosen on the pendant: jog step size, slow-jog rate, position decimals.
#pragma once

#include <cstdint> // int32_t

constexpr int32_t STEP_SIZE_IND_START = 1;   // stepsize-2 at every start
constexpr int32_t VSLOW_RATE_IND_START = 1;  // divisor 3 at every start
constexpr int32_t DRO_DECIMAL_IND_START = 2; // four decimals at every start

// Owned here, written by setting_step only.
extern int32_t step_size_ind; // selected entry of step_size, 0 to 8
extern int32_t VslowRateInd;  // selected slow rate, 0 to 2: divisor 2, 3, 4
extern int32_t DROdecimalInd; // selected position format, 0 to 2: 2, 3, 4 decimals
extern int32_t move_cur;      // 1: the press flag is set in this report of a setting mode
extern int32_t move_pre;      // move_cur of the last report in which a setting mode ran

// Fixed tables.
extern const int32_t VslowRate[3]; // '2', '3', '4' in the low bytes: the slow-rate digits
extern const char DROdecimal[3];   // '2', '3', '4': the decimals digits, no terminator

void setting_step();
void reset_settings();
