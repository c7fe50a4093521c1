// The pendant's input report as the component and lumtra --check both read it: its
// controls, the wheel's motion between two reports, and the mode the controls select,
// so that the check can never tell the operator something the component would not do.
#pragma once

#include <cstdint> // int32_t, uint8_t, uint16_t

constexpr int IN_REPORT_SIZE = 8; // bytes of an input report from endpoint 0x81

// Operating modes. No mode has the value 19.
enum : int32_t {
    MODE_NONE = 0, // before the first report that matches a selection rule
    MODE_MPG_JOG = 1,
    MODE_CONT_JOG = 2,
    MODE_PCT_JOG = 3,
    MODE_CONT_PCT_SET = 4,
    MODE_FEED_OVERRIDE = 5,
    MODE_SPINDLE_OVERRIDE = 6,
    MODE_ZERO_AXIS = 7,
    MODE_MACHINE_POWER = 8,
    MODE_GO_TO_ZERO = 9,
    MODE_RAPID_OVERRIDE = 10,
    MODE_STEP_SIZE_SET = 11,
    MODE_PROGRAM_RUN = 12,
    MODE_PROGRAM_STOP = 13,
    MODE_SPINDLE_TOGGLE = 14,
    MODE_MAX_VELOCITY = 15,
    MODE_STEP_PCT_SET = 16,
    MODE_CONT_JOG_SLOW = 17,
    MODE_SLOW_RATE_SET = 18,
    MODE_OFFLINE = 20,
    MODE_DRO_DECIMAL_SET = 21,
    MODE_OFFLINE_DCLICK = 22,
};

// Every control of the pendant as one input report shows it.
struct PendantControls {
    uint8_t wheel;      // byte 0: the hand wheel's detent counter, wraps 255 <-> 0
    uint8_t jog_press;  // byte 1 not 0: the jog button's press flag, 0 or 1
    uint8_t axis;       // byte 2 bits 0-3: axis selector, 1,2,3,7 = X,Y,Z,A; 4,5,6 pages
    uint8_t offline;    // byte 2 bit 4: offline switch
    uint8_t estop;      // byte 2 bit 5: e-stop button
    uint8_t en;         // byte 2 bit 6: EN button, the second mode of a selector position
    uint8_t dclick;     // byte 2 bit 7: double click of EN, confirms commands
    uint8_t mode_sel;   // byte 3 bits 0-3: mode selector, positions 1 to 6
    uint8_t clock;      // byte 3 bit 4: the pendant's half-second clock
    uint16_t jog_value; // bytes 4 (high) and 5 (low): the jog button's 16-bit value
};

// Every function here runs in every report: defined in line, so that a step that needs
// one control of the report computes that control and nothing else. constexpr, so that
// the component can tabulate the mode rules at compile time.

constexpr uint8_t report_bit(uint8_t byte, int n) {
    return static_cast<uint8_t>((byte >> n) & 1);
}

// The controls of an input report of IN_REPORT_SIZE bytes, into `c`.
constexpr void read_controls(const uint8_t *report, PendantControls *c) {
    c->wheel = report[0];
    c->jog_press = report[1] != 0;
    c->axis = report[2] & 0x0F;
    c->offline = report_bit(report[2], 4);
    c->estop = report_bit(report[2], 5);
    c->en = report_bit(report[2], 6);
    c->dclick = report_bit(report[2], 7);
    c->mode_sel = report[3] & 0x0F;
    c->clock = report_bit(report[3], 4);
    c->jog_value = static_cast<uint16_t>(report[4] << 8 | report[5]);
}

// Detents the wheel turned between two counter values, up positive, -127 to 127. The
// counter wraps, so a difference beyond half its range is a short move the other way;
// exactly half the range cannot be told apart from either direction: no motion.
inline int32_t wheel_detents(uint8_t before, uint8_t now) {
    int32_t d = now - before;
    if (d > 128) return d - 256;
    if (d < -128) return d + 256;
    if (d == 128 || d == -128) return 0;
    return d;
}

// The mode the controls select, or `standing` (the mode before) where no rule holds.
// The offline states win over the selectors, the program and spindle positions of the
// axis selector over the mode selector. The first rule that holds decides; controls that
// match none keep the mode, so a selector between detents changes nothing.
constexpr int32_t mode_of_controls(const PendantControls &c, int32_t standing) {
    if (c.offline && !c.en) return MODE_OFFLINE;
    if (c.offline && c.en && !c.dclick) return MODE_DRO_DECIMAL_SET;
    if (c.offline && c.dclick) return MODE_OFFLINE_DCLICK;
    if (c.axis == 4) return MODE_PROGRAM_RUN;
    if (c.axis == 5) return MODE_PROGRAM_STOP;
    if (c.axis == 6) return MODE_SPINDLE_TOGGLE;
    if (c.mode_sel == 1 && !c.en) return MODE_MPG_JOG;
    if (c.mode_sel == 1 && c.en && !c.dclick) return MODE_STEP_SIZE_SET;
    if (c.mode_sel == 2 && !c.en) return MODE_CONT_JOG;
    if (c.mode_sel == 2 && c.en && !c.dclick) return MODE_CONT_JOG_SLOW;
    if (c.mode_sel == 3 && !c.en) return MODE_PCT_JOG;
    if (c.mode_sel == 3 && c.en && !c.dclick) return MODE_CONT_PCT_SET;
    if (c.mode_sel == 4 && !c.en) return MODE_FEED_OVERRIDE;
    if (c.mode_sel == 4 && c.en) return MODE_SPINDLE_OVERRIDE;
    if (c.mode_sel == 5) return MODE_ZERO_AXIS;
    if (c.mode_sel == 6 && c.axis == 1) return MODE_MACHINE_POWER;
    if (c.mode_sel == 6 && c.axis == 2) return MODE_GO_TO_ZERO;
    if (c.mode_sel == 6 && c.axis == 3) return MODE_RAPID_OVERRIDE;
    if (c.mode_sel == 6 && c.axis == 7) return MODE_MAX_VELOCITY;
    if (c.mode_sel == 1 && c.dclick) return MODE_STEP_PCT_SET;
    if (c.mode_sel == 2 && c.dclick) return MODE_SLOW_RATE_SET;
    return standing;
}
