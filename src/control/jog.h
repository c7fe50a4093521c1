// Jogging: by hand wheel (counts and step size), continuous and percentage (velocity).
#pragma once

#include <cstdint> // int32_t, uint8_t, uint32_t

constexpr int32_t RESTORE_WAIT_REPORTS = 200; // cnt_3 load: quiet reports before the restore

// Owned here.
extern uint8_t flag_4;        // restore armed: set by each wheel jog step, cleared when it fires
extern uint32_t step_cnt;     // input bytes 4 (high) and 5 (low): continuous-jog velocity, 0-65535
extern uint8_t restore_fired; // 1: the max-velocity restore fired in this report
extern uint8_t held_press;    // 1: the jog button held since a restarted lumtra's first report

void jog_enable_step();
void max_velocity_restore();
void hand_wheel_jog_step();
void continuous_jog();
void percentage_jog();
void reset_jog();
