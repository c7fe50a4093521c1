// The check's reports, read as the component reads them: what changed, and the wheel's
// running count.
#include "check/inputs.h"

#include "frame/pendant_report.h" // read_controls, wheel_detents, mode_of_controls

// Turns each complete report into the state that the display text and the live view read.
// take_inputs decodes the bytes, compares them with the controls of the report before, updates the
// wheel's count and the newest change, and only then stores the new controls. The functions below
// it turn mode and axis numbers into words and change no state.
PendantControls inputs;
int reports_taken;
int32_t wheel_count;
int32_t wheel_step;
InputChange last_change = NOTHING_YET;
bool changed_this_report;

// The first difference in a fixed order: a report that moves several controls at once
// shows the selectors first, as they change the pendant's page.
static InputChange change_between(const PendantControls &a, const PendantControls &b) {
    if (a.mode_sel != b.mode_sel) return MODE_SELECTOR;
    if (a.axis != b.axis) return AXIS_SELECTOR;
    if (a.en != b.en) return EN_BUTTON;
    if (a.dclick != b.dclick) return DOUBLE_CLICK;
    if (a.estop != b.estop) return ESTOP_BUTTON;
    if (a.offline != b.offline) return OFFLINE_SWITCH;
    if (a.jog_press != b.jog_press) return JOG_BUTTON;
    if (a.jog_value != b.jog_value) return JOG_VALUE;
    if (a.wheel != b.wheel) return WHEEL_TURN;
    // Reached also when only the clock differs, as it is not compared above.
    return NOTHING_YET;
}

// The first report only sets where the wheel's counter stands: nobody turned it there.
void take_inputs(const uint8_t *report) {
    PendantControls now;
    read_controls(report, &now);
    // The first report counts as a change although last_change stays NOTHING_YET, since there is
    // nothing to compare it with.
    changed_this_report = reports_taken == 0;
    if (reports_taken > 0) {
        InputChange change = change_between(inputs, now);
        // Worked out apart from the change found above, so a turn that arrives together with a
        // selector move is still counted, though the selector is what gets shown.
        int32_t step = wheel_detents(inputs.wheel, now.wheel);
        // A report without a turn leaves the last step standing: steps of +2, 0 and -1 end with
        // wheel_count 1 and wheel_step -1.
        if (step != 0) {
            wheel_step = step;
            wheel_count += step;
        }
        if (change != NOTHING_YET) {
            last_change = change;
            changed_this_report = true;
        }
    }
    // Has to come after the comparisons, which need the previous controls; stored earlier, no
    // change or turn would ever be found.
    inputs = now;
    reports_taken++;
}

int32_t mode_of_inputs(const PendantControls &in) {
    return mode_of_controls(in, MODE_NONE);
}

struct ModeNames {
    int32_t mode;
    const char *name;
    // The display line has 16 characters and "MODE ", a one-digit position and a space take 7 of
    // them, which leaves 9. "MODE 2 Zero axis" fills it exactly; a longer name would be cut.
    const char *short_name; // 9 characters at most
};

// The MODE_NONE row has to stay first, because names_of falls back to row 0. The order of the
// others does not matter.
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

// A mode with no row here reads as "no mode" instead of failing, so a new mode needs its own row
// to be shown by name.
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

// The axis letters are not in one run: X, Y and Z are positions 1 to 3, but A is 7, with program,
// stop and spindle at 4 to 6 between them.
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
