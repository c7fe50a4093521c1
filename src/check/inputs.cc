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
