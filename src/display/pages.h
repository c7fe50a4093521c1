// Page composition: the 16 characters the pendant shows for the current state and mode.
#pragma once

#include <cstdint> // int32_t

constexpr int32_t PERCENT_HOLD_REPORTS = 300; // cnt_9 load: a changed percentage stays this long

void compose_display();
