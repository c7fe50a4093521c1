// Decoding of the 8-byte input report for the check, and the wheel's running count.
#include "check/inputs.h"

#include "control/switches.h" // MODE_*

PendantInputs inputs;
int reports_taken;
int32_t wheel_count;
int32_t wheel_step;
InputChange last_change = NOTHING_YET;
bool changed_this_report;

static uint8_t bit(uint8_t byte, int n) {
    return static_cast<uint8_t>((byte >> n) & 1);
}

void decode_inputs(const uint8_t *report, PendantInputs *decoded) {
    decoded->wheel = report[0];
    decoded->jog_press = report[1] != 0;
    decoded->axis = report[2] & 0x0F;
    decoded->offline = bit(report[2], 4);
    decoded->estop = bit(report[2], 5);
    decoded->en = bit(report[2], 6);
    decoded->dclick = bit(report[2], 7);
    decoded->mode_sel = report[3] & 0x0F;
    decoded->clock = bit(report[3], 4);
    decoded->jog_value = static_cast<uint16_t>(report[4] << 8 | report[5]);
}

// The counter wraps, so a difference beyond half its range is a short turn the other
// way; exactly half the range could be either and counts as none, as in the component.
static int32_t detents_between(uint8_t before, uint8_t now) {
    int32_t d = now - before;
    if (d > 128) return d - 256;
    if (d < -128) return d + 256;
    if (d == 128 || d == -128) return 0;
    return d;
}

// The first difference in a fixed order: a report that moves several controls at once
// shows the selectors first, as they change the pendant's page.
static InputChange change_between(const PendantInputs &a, const PendantInputs &b) {
    if (a.mode_sel != b.mode_sel) return MODE_SELECTOR;
    if (a.axis != b.axis) return AXIS_SELECTOR;
    if (a.en != b.en) return EN_BUTTON;
    if (a.dclick != b.dclick) return DOUBLE_CLICK;
    if (a.estop != b.estop) return ESTOP_BUTTON;
    if (a.offline != b.offline) return OFFLINE_SWITCH;
    if (a.jog_press != b.jog_press) return JOG_BUTTON;
    if (a.jog_value != b.jog_value) return JOG_VALUE;
    if (a.wheel != b.wheel) return WHEEL_TURN;
    return NOTHING_YET;
}

// The first report only sets where the wheel's counter stands: nobody turned it there.
void take_inputs(const uint8_t *report) {
    PendantInputs now;
    decode_inputs(report, &now);
    changed_this_report = reports_taken == 0;
    if (reports_taken > 0) {
        InputChange change = change_between(inputs, now);
        int32_t step = detents_between(inputs.wheel, now.wheel);
        if (step != 0) {
            wheel_step = step;
            wheel_count += step;
        }
        if (change != NOTHING_YET) {
            last_change = change;
            changed_this_report = true;
        }
    }
    inputs = now;
    reports_taken++;
}

// The component's selection rules, in its order: offline first, then the program and
// spindle positions of the axis selector, then the mode selector.
int32_t mode_of_inputs(const PendantInputs &in) {
    if (in.offline && !in.en) return MODE_OFFLINE;
    if (in.offline && in.en && !in.dclick) return MODE_DRO_DECIMAL_SET;
    if (in.offline && in.dclick) return MODE_OFFLINE_DCLICK;
    if (in.axis == 4) return MODE_PROGRAM_RUN;
    if (in.axis == 5) return MODE_PROGRAM_STOP;
    if (in.axis == 6) return MODE_SPINDLE_TOGGLE;
    if (in.mode_sel == 1 && !in.en) return MODE_MPG_JOG;
    if (in.mode_sel == 1 && in.en && !in.dclick) return MODE_STEP_SIZE_SET;
    if (in.mode_sel == 2 && !in.en) return MODE_CONT_JOG;
    if (in.mode_sel == 2 && in.en && !in.dclick) return MODE_CONT_JOG_SLOW;
    if (in.mode_sel == 3 && !in.en) return MODE_PCT_JOG;
    if (in.mode_sel == 3 && in.en && !in.dclick) return MODE_CONT_PCT_SET;
    if (in.mode_sel == 4 && !in.en) return MODE_FEED_OVERRIDE;
    if (in.mode_sel == 4 && in.en) return MODE_SPINDLE_OVERRIDE;
    if (in.mode_sel == 5) return MODE_ZERO_AXIS;
    if (in.mode_sel == 6 && in.axis == 1) return MODE_MACHINE_POWER;
    if (in.mode_sel == 6 && in.axis == 2) return MODE_GO_TO_ZERO;
    if (in.mode_sel == 6 && in.axis == 3) return MODE_RAPID_OVERRIDE;
    if (in.mode_sel == 6 && in.axis == 7) return MODE_MAX_VELOCITY;
    if (in.mode_sel == 1 && in.dclick) return MODE_STEP_PCT_SET;
    if (in.mode_sel == 2 && in.dclick) return MODE_SLOW_RATE_SET;
    return MODE_NONE;
}

struct ModeNames {
    int32_t mode;
    const char *name;
    const char *short_name; // 9 characters at most
};

static const ModeNames mode_names[] = {
    {MODE_NONE, "no mode", "none"},
    {MODE_MPG_JOG, "MPG jog", "MPG jog"},
    {MODE_CONT_JOG, "continuous jog", "Cont jog"},
    {MODE_PCT_JOG, "percent jog", "Cont%jog"},
    {MODE_CONT_PCT_SET, "continuous percent set", "Cont% set"},
    {MODE_FEED_OVERRIDE, "feed override", "Feed ovr"},
    {MODE_SPINDLE_OVERRIDE, "spindle override", "Spdl ovr"},
    {MODE_ZERO_AXIS, "zero axis", "Zero axis"},
    {MODE_MACHINE_POWER, "machine power", "Machine"},
    {MODE_GO_TO_ZERO, "go to zero", "Go to 0"},
    {MODE_RAPID_OVERRIDE, "rapid override", "Rapid ovr"},
    {MODE_STEP_SIZE_SET, "step size set", "Step size"},
    {MODE_PROGRAM_RUN, "program run", "Prog run"},
    {MODE_PROGRAM_STOP, "program stop", "Prog stop"},
    {MODE_SPINDLE_TOGGLE, "spindle toggle", "Spindle"},
    {MODE_MAX_VELOCITY, "max velocity", "Max vel"},
    {MODE_STEP_PCT_SET, "step percent set", "Step% set"},
    {MODE_CONT_JOG_SLOW, "slow continuous jog", "Slow jog"},
    {MODE_SLOW_RATE_SET, "slow rate set", "Slow rate"},
    {MODE_OFFLINE, "offline", "Offline"},
    {MODE_DRO_DECIMAL_SET, "DRO decimals set", "DRO dec"},
    {MODE_OFFLINE_DCLICK, "offline double click", "Off dclk"},
};

static const ModeNames &names_of(int32_t mode) {
    for (const ModeNames &m : mode_names)
        if (m.mode == mode) return m;
    return mode_names[0];
}

const char *mode_name(int32_t mode) {
    return names_of(mode).name;
}

const char *mode_short(int32_t mode) {
    return names_of(mode).short_name;
}

const char *axis_name(int position) {
    switch (position) {
    case 1: return "X";
    case 2: return "Y";
    case 3: return "Z";
    case 7: return "A";
    case 4: return "program";
    case 5: return "stop";
    case 6: return "spindle";
    default: return "-";
    }
}
