// The mode-action chain. In a report in which the restore fires, no handler runs at all.
#include "control/mode_chain.h"

#include "control/commands.h"  // zero_axis_handler, ..., spindle_handler
#include "control/jog.h"       // max_velocity_restore, restore_fired, jog handlers
#include "control/overrides.h" // override_count_step, percentage_set_step
#include "control/settings.h"  // setting_step
#include "control/switches.h"  // mode_pos

static void mode_handler() {
    switch (mode_pos) {
    case MODE_MPG_JOG: hand_wheel_jog_step(); break;
    case MODE_CONT_JOG:
    case MODE_CONT_JOG_SLOW: continuous_jog(); break;
    case MODE_PCT_JOG: percentage_jog(); break;
    case MODE_FEED_OVERRIDE:
    case MODE_SPINDLE_OVERRIDE:
    case MODE_RAPID_OVERRIDE:
    case MODE_MAX_VELOCITY: override_count_step(); break;
    case MODE_CONT_PCT_SET:
    case MODE_STEP_PCT_SET: percentage_set_step(); break;
    case MODE_STEP_SIZE_SET:
    case MODE_SLOW_RATE_SET:
    case MODE_DRO_DECIMAL_SET: setting_step(); break;
    case MODE_ZERO_AXIS: zero_axis_handler(); break;
    case MODE_GO_TO_ZERO: go_to_zero_handler(); break;
    case MODE_PROGRAM_RUN: program_handler(); break;
    case MODE_PROGRAM_STOP: program_stop_handler(); break;
    case MODE_SPINDLE_TOGGLE: spindle_handler(); break;
    default: break; // machine power runs before the chain; the offline modes have none
    }
}

void mode_action_chain() {
    max_velocity_restore();
    if (restore_fired) return;
    mode_handler();
}
