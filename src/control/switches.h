// The pendant's switch state, decoded from each input report, and the operating mode.
#pragma once

#include <cstdint> // int32_t, uint8_t

#include "frame/pendant_report.h" // MODE_*

constexpr int NO_AXIS = -1;

// Owned here, written by decode_step and select_mode only.
extern int32_t ASW;         // axis selector, input byte 2 bits 0-3: 1,2,3,7 = X,Y,Z,A; 4,5,6 pages
extern int32_t MSW;         // mode selector, input byte 3 bits 0-3: positions 1 to 6
extern uint8_t OL;          // offline flag, byte 2 bit 4
extern uint8_t ES;          // e-stop button, byte 2 bit 5
extern uint8_t EN;          // EN button, byte 2 bit 6: the second mode of a selector position
extern uint8_t dclickEN;    // double click of EN, byte 2 bit 7: confirms commands
extern uint8_t halfSec;     // the pendant's half-second clock bit, byte 3 bit 4: blink phase
extern uint8_t pre_halfSec; // halfSec of the previous report
extern int32_t sec_cnt;     // changes of halfSec, modulo 8: alternates page content
extern int32_t mode_pos;    // the operating mode, MODE_*; kept when no selection rule holds

void decode_step();
void select_mode();
void reset_switches();

// The axis the selector picks, 0 to 3, or NO_AXIS. In line: several steps of every
// report ask.
inline int selected_axis() {
    switch (ASW) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 7: return 3;
    default: return NO_AXIS;
    }
}
// Input byte 1: the press flag, set when not 0.
bool press_flag();
// MODE_CONT_JOG, MODE_CONT_JOG_SLOW or MODE_PCT_JOG: the modes that drive velocity and direction.
inline bool velocity_jog_mode() {
    return mode_pos == MODE_CONT_JOG || mode_pos == MODE_CONT_JOG_SLOW || mode_pos == MODE_PCT_JOG;
}
