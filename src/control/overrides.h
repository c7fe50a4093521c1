// Override counting (feed, spindle, rapid, max velocity) and the two jog percentages.
#pragma once

constexpr float PERCENT_START = 50.0f; // c_percent and s_percent at every start
constexpr float PERCENT_MIN = 1.0f;
constexpr float PERCENT_MAX = 100.0f;

// Owned here.
extern float c_percent; // percentage jog speed, % of the axis maximum velocity, 1 to 100
extern float s_percent; // share of each axis's maximum velocity while the wheel jogs, 1 to 100

void count_enable_step();
void feed_direct_step();
void override_count_step();
void percentage_set_step();
void reset_overrides();
