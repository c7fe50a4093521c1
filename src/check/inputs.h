// The check's own reading of an input report: every control of the pendant as it stands,
// with no HAL and no pins behind it.
#pragma once

#include <cstdint> // uint8_t, uint16_t, int32_t

constexpr int CHECK_REPORT_SIZE = 8; // bytes of a complete input report

// One input report, decoded.
struct PendantInputs {
    uint8_t wheel;      // byte 0: the hand wheel's detent counter, wraps 255 <-> 0
    uint8_t jog_press;  // byte 1 not 0: the jog button's press flag
    uint8_t axis;       // byte 2 bits 0-3: axis selector, 1,2,3,7 = X,Y,Z,A; 4,5,6 pages
    uint8_t offline;    // byte 2 bit 4: offline switch
    uint8_t estop;      // byte 2 bit 5: e-stop button
    uint8_t en;         // byte 2 bit 6: EN button
    uint8_t dclick;     // byte 2 bit 7: double click of EN
    uint8_t mode_sel;   // byte 3 bits 0-3: mode selector, positions 1 to 6
    uint8_t clock;      // byte 3 bit 4: the pendant's half-second clock
    uint16_t jog_value; // bytes 4 (high) and 5 (low): the jog button's 16-bit value
};

// What changed in the last report that changed anything but the clock.
enum InputChange {
    NOTHING_YET,
    MODE_SELECTOR,
    AXIS_SELECTOR,
    EN_BUTTON,
    DOUBLE_CLICK,
    ESTOP_BUTTON,
    OFFLINE_SWITCH,
    JOG_BUTTON,
    JOG_VALUE,
    WHEEL_TURN,
};

// Owned here, written by take_inputs only.
extern PendantInputs inputs;     // the last complete report
extern int reports_taken;        // complete reports decoded so far
extern int32_t wheel_count;      // detents turned since the first report, up positive
extern int32_t wheel_step;       // the last turn's detents, signed; 0 before any turn
extern InputChange last_change;  // the newest change the display shows
extern bool changed_this_report; // take_inputs saw something other than the clock change

void decode_inputs(const uint8_t *report, PendantInputs *decoded);
void take_inputs(const uint8_t *report);

// The operating mode the switches select (MODE_*), or MODE_NONE where no rule holds:
// the component then keeps the mode it had, the check says so.
int32_t mode_of_inputs(const PendantInputs &in);
const char *mode_name(int32_t mode);  // as the live view and the summary write it
const char *mode_short(int32_t mode); // at most 9 characters, for the pendant's display
// "X" to "A", "program", "stop", "spindle", or "-" for a position that selects nothing.
const char *axis_name(int position);
