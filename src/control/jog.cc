// Hand-wheel, continuous and percentage jogging, and the maximum-velocity restore.
#include "control/jog.h"

#include "control/overrides.h"    // c_percent, s_percent
#include "control/settings.h"     // step_size_ind, VslowRateInd
#include "control/switches.h"     // mode_pos, EN, selected_axis, press_flag, velocity_jog_mode
#include "control/wheel.h"        // mpg_step, mpg_dir, counted_detents
#include "frame/countdowns.h"     // cnt_3
#include "frame/cycle_state.h"    // in_buf, step_sizes, first_report, started_again
#include "frame/direction_pins.h" // set_direction_pins
#include "frame/pendant_report.h" // read_controls
#include "frame/pins.h"           // hal_pins

uint8_t flag_4 = 1;
uint32_t step_cnt;
uint8_t restore_fired;
uint8_t held_press;

// The pins and the bits that say what they hold are frame/direction_pins': the jog says
// which pin is driven, the recorder and the heartbeat read the bits, a stop drops them.
static_assert(NO_AXIS < 0 || NO_AXIS >= AXIS_COUNT, "NO_AXIS drives no direction pin");
static void clear_directions() {
    set_direction_pins(NO_AXIS, false);
}

// One direction pin at a time, and only for the axis the selector picks now: a pin left
// at 1 from another axis or the other direction would keep the machine moving.
static void drive_direction() {
    set_direction_pins(selected_axis(), mpg_dir != 0);
}

// In a lumtra started again after one died, a press already down in its first report
// began for the dead one, whose jog the guard cut: it moves nothing until let go.
static void watch_held_press() {
    if (first_report) held_press = started_again && press_flag();
    else if (held_press && !press_flag()) held_press = 0;
}

static bool jog_pressed() {
    return press_flag() && !held_press;
}

// Outside the velocity-jog modes no axis may be driven by a direction pin.
void jog_enable_step() {
    watch_held_press();
    int axis = mode_pos == MODE_MPG_JOG ? selected_axis() : NO_AXIS;
#pragma GCC unroll 4
    for (int n = 0; n < AXIS_COUNT; n++)
        *hal_pins->axis_jog_enable[n] = axis == n;
    if (!velocity_jog_mode()) clear_directions();
}

// While the wheel jogs, the axis runs at s_percent of its speed; once the wheel has been
// still for a while and the machine moves again, all axes get their full speed back.
void max_velocity_restore() {
    restore_fired = *hal_pins->is_moving && flag_4 && cnt_3 == 0;
    if (!restore_fired) return;
    for (int axis = 0; axis < AXIS_COUNT; axis++) {
        const AxisVelocityPins &v = hal_pins->axis_velocity[axis];
        *v.ini_max_vel = *v.axis_max_velocity;
    }
    flag_4 = 0;
}

void hand_wheel_jog_step() {
    if (mpg_step == 0) return;
    int axis = selected_axis();
    if (axis != NO_AXIS) {
        const AxisVelocityPins &v = hal_pins->axis_velocity[axis];
        *v.ini_max_vel = static_cast<double>(s_percent) * *v.axis_max_velocity / 100.0;
    }
    flag_4 = 1;
    cnt_3 = RESTORE_WAIT_REPORTS;
    *hal_pins->jog_counts = counted_detents(*hal_pins->jog_counts);
    *hal_pins->jog_scale = static_cast<double>(step_sizes()[step_size_ind]);
}

static double slow_divisor() {
    switch (VslowRateInd) {
    case 0: return 2.0;
    case 1: return 3.0;
    case 2: return 4.0;
    default: return 1.0;
    }
}

// The pendant sends the velocity as a 16-bit value; every 500 of it is one whole
// maximum velocity of the axis.
void continuous_jog() {
    PendantControls c;
    read_controls(in_buf, &c);
    step_cnt = c.jog_value;
    if (!jog_pressed()) {
        clear_directions();
        return;
    }
    int axis = selected_axis();
    if (axis != NO_AXIS)
        *hal_pins->jog_velocity =
            static_cast<double>(step_cnt / 500u) * *hal_pins->axis_velocity[axis].axis_max_velocity;
    if (EN) *hal_pins->jog_velocity = *hal_pins->jog_velocity / slow_divisor();
    drive_direction();
}

void percentage_jog() {
    if (!jog_pressed()) {
        clear_directions();
        return;
    }
    int axis = selected_axis();
    if (axis != NO_AXIS) {
        // The quotient is single precision, then widened: the pendant's percentages are floats.
        double share = static_cast<double>(c_percent / 100.0f);
        *hal_pins->jog_velocity = share * *hal_pins->axis_velocity[axis].axis_max_velocity * 60.0;
    }
    drive_direction();
}

void reset_jog() {
    flag_4 = 1;
    step_cnt = 0;
    restore_fired = 0;
    held_press = 0;
}
