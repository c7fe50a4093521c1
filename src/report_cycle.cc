// The report cycle: the steps of one pendant report, in the order they must run. The
// input report is already in in_buf; the output report is sent when this returns.
#include "report_cycle.h"

#include "control/commands.h"     // estop_step, machine_power_handler, stop_commands
#include "control/jog.h"          // jog_enable_step
#include "control/mode_chain.h"   // mode_action_chain
#include "control/overrides.h"    // count_enable_step, feed_direct_step
#include "control/settings.h"     // reset_settings
#include "control/switches.h"     // decode_step, select_mode
#include "control/wheel.h"        // hand_wheel_delta
#include "display/fields.h"       // reset_fields
#include "display/pages.h"        // compose_display
#include "frame/clock.h"          // read_report_clock
#include "frame/countdowns.h"     // countdown_step
#include "frame/cycle_state.h"    // step_size_refresh, startup_copy, counter_stamp, report_done
#include "frame/direction_pins.h" // drop_direction_pins, reset_direction_pins
#include "frame/heartbeat.h"      // report_beat
#include "frame/pins.h"           // hal_pins
#include "record/ring.h"          // record_report

void report_cycle() {
    read_report_clock(); // the report's time, for the recorder
    step_size_refresh();
    decode_step();
    countdown_step();
    startup_copy();
    estop_step(); // in every report, whatever the mode
    select_mode();
    jog_enable_step();
    count_enable_step();
    hand_wheel_delta();
    feed_direct_step();
    machine_power_handler(); // before the chain: it runs even when the restore fires
    mode_action_chain();
    compose_display();
    counter_stamp();
    record_report(); // after every step that writes the answer or a command output
    report_done();
    // Last: the guard takes a beat as the word of a live lumtra on every pin this report
    // wrote (the e-stop button above all), and after every step that sets a direction pin.
    report_beat();
}

void reset_report_state() {
    reset_cycle_state();
    reset_countdowns();
    reset_switches();
    reset_wheel();
    reset_jog();
    reset_direction_pins();
    reset_overrides();
    reset_settings();
    reset_commands();
    reset_fields();
    reset_heartbeat();
    reset_record();
}

// The direction and command pins are their owners' to write, each with the bits that say
// what the pins hold; the enables are the cycle's steps' outputs, off with no pendant.
void safe_outputs() {
    LumtraPins &p = *hal_pins;
    drop_direction_pins();
    stop_commands();
    for (int axis = 0; axis < AXIS_COUNT; axis++)
        *p.axis_jog_enable[axis] = 0;
    *p.feed_override_count_enable = 0;
    *p.spindle_override_count_enable = 0;
    *p.rapid_override_count_enable = 0;
    *p.max_velocity_count_enable = 0;
    *p.is_connected = 0;
}
