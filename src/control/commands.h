// Machine, program, spindle and e-stop commands, confirmed on the pendant by a double click.
#pragma once

#include <cstdint> // int32_t, uint8_t

constexpr int32_t RESET_PULSE_REPORTS = 100; // cnt_8 load: length of the e-stop reset pulse

// Owned here.
extern uint8_t flag_8; // e-stop latch: set while ES is held, cleared when a reset pulse starts
extern uint8_t pre_ES; // ES of the previous report: a press is its rising edge
extern uint8_t machine_lock; // machine-power latch, 1 = armed: one command per double-click hold
extern uint8_t flag_1;       // latch shared by the program and spindle pages, 1 = armed

void estop_step();
void machine_power_handler();
void zero_axis_handler();
void go_to_zero_handler();
void program_handler();
void program_stop_handler();
void spindle_handler();
void reset_commands();
