// Machine, program, spindle and e-stop commands, confirmed on the pendant by a double click.
#pragma once

#include <cstdint> // int32_t, uint8_t

constexpr int32_t RESET_PULSE_REPORTS = 100; // cnt_8 load: length of the e-stop reset pulse

// command_bits: one bit per command output, in the order the recorder keeps them, above
// the eight direction pins (frame/direction_pins.h's direction_bits).
enum CommandBit : uint32_t {
    ESTOP_ACTIVATE_BIT = 1u << 8,
    ESTOP_RESET_BIT = 1u << 9,
    MACHINE_ON_BIT = 1u << 10,
    MACHINE_OFF_BIT = 1u << 11,
    PROGRAM_RUN_BIT = 1u << 12,
    PROGRAM_RESUME_BIT = 1u << 13,
    PROGRAM_PAUSE_BIT = 1u << 14,
    PROGRAM_STOP_BIT = 1u << 15,
    SPINDLE_START_BIT = 1u << 16,
    SPINDLE_STOP_BIT = 1u << 17,
    ZERO_X_BIT = 1u << 18, // zero-y, -z, -a follow
    GO_TO_ZERO_BIT = 1u << 22,
};

// Owned here.
extern uint8_t flag_8; // e-stop latch: set while ES is held, cleared when a reset pulse starts
extern uint8_t pre_ES; // ES of the previous report: a press is its rising edge
extern uint8_t machine_lock; // machine-power latch, 1 = armed: one command per double-click hold
extern uint8_t flag_1;       // latch shared by the program and spindle pages, 1 = armed
extern uint32_t command_bits; // the command outputs as written, a CommandBit each

void estop_step();
void machine_power_handler();
void zero_axis_handler();
void go_to_zero_handler();
void program_handler();
void program_stop_handler();
void spindle_handler();
void reset_commands();
// Every command output to 0, for a pendant that is gone.
void stop_commands();
