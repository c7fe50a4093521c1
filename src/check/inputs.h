// The check's view of the input reports: every control of the pendant as it stands, with
// no HAL and no pins behind it, and what changed last.
#pragma once

#include <cstdint> // int32_t, uint8_t

#include "frame/pendant_report.h" // PendantControls, MODE_*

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
extern PendantControls inputs;   // the controls of the last complete report
extern int reports_taken;        // complete reports decoded so far
extern int32_t wheel_count;      // detents turned since the first report, up positive
extern int32_t wheel_step;       // the last turn's detents, signed; 0 before any turn
extern InputChange last_change;  // the newest change the display shows
extern bool changed_this_report; // take_inputs saw something other than the clock change

void take_inputs(const uint8_t *report);

// The operating mode the switches select (MODE_*), or MODE_NONE where no rule holds:
// the component then keeps the mode it had, the check says so.
int32_t mode_of_inputs(const PendantControls &in);
