// One reading of the input report: the component's report cycle and lumtra --check take
// the pendant's controls and its mode from here, so the check can never tell the
// operator something the component would not do.
#include "frame/pendant_report.h"

static uint8_t bit(uint8_t byte, int n) {
    return static_cast<uint8_t>((byte >> n) & 1);
}

PendantControls read_controls(const uint8_t *report) {
    PendantControls c;
    c.wheel = report[0];
    c.jog_press = report[1] != 0;
    c.axis = report[2] & 0x0F;
    c.offline = bit(report[2], 4);
    c.estop = bit(report[2], 5);
    c.en = bit(report[2], 6);
    c.dclick = bit(report[2], 7);
    c.mode_sel = report[3] & 0x0F;
    c.clock = bit(report[3], 4);
    c.jog_value = static_cast<uint16_t>(report[4] << 8 | report[5]);
    return c;
}

// The counter wraps, so a difference beyond half its range is a short move the other
// way. Exactly half the range cannot be told apart from either direction: no motion.
int32_t wheel_detents(uint8_t before, uint8_t now) {
    int32_t d = now - before;
    if (d > 128) return d - 256;
    if (d < -128) return d + 256;
    if (d == 128 || d == -128) return 0;
    return d;
}

// The offline states win over the selectors, the program and spindle positions of the
// axis selector over the mode selector. The first rule that holds decides; controls that
// match none keep the mode, so a selector between detents changes nothing.
int32_t mode_of_controls(const PendantControls &c, int32_t standing) {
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
