// compose_display: the first page whose condition holds writes its positions. The line is
// never cleared, so a position a page does not write keeps its last character.
#include "display/pages.h"

#include <cmath>   // fabs
#include <cstddef> // size_t

#include "control/overrides.h" // c_percent, s_percent
#include "control/switches.h"  // mode_pos, halfSec, sec_cnt, OL, EN, selected_axis
#include "control/wheel.h"     // mpg_step
#include "display/fields.h"    // the fields and scratch texts
#include "frame/countdowns.h"  // cnt_9
#include "frame/cycle_state.h" // out_buf, DISPLAY_SIZE
#include "frame/pins.h"        // hal_pins

// A text of the page's own, its length known where it is written.
template <size_t N> static void put(int at, const char (&text)[N]) {
    copy_scratch(at, text, static_cast<int>(N - 1));
}

static void put_char(int at, char c) {
    out_buf[at] = static_cast<uint8_t>(c);
}

// A page of fixed text whose one blinking position is blank while blank_phase is 1.
struct FixedPage {
    char text[DISPLAY_SIZE + 1];
    int blink_at;
};

static void fixed_page(const FixedPage &page, bool blank_phase) {
    put(0, page.text);
    if (blank_phase) put_char(page.blink_at, ' ');
}

static const FixedPage MACHINE_OFF_ASK = {"Machine OFF?    ", 11};
static const FixedPage MACHINE_ON_ASK = {"Machine ON?     ", 10};
static const FixedPage PROGRAM_START_ASK = {"PROGRAM START?  ", 13};
static const FixedPage PROGRAM_RESUME_ASK = {"PROGRAM RESUME? ", 14};
static const FixedPage PROGRAM_PAUSE_ASK = {"PROGRAM PAUSE?  ", 13};
static const FixedPage PROGRAM_STOP_ASK = {"PROGRAM STOP?   ", 12};
static const FixedPage SPINDLE_STOP_ASK = {"SPINDLE STOP?   ", 12};
static const FixedPage SPINDLE_START_ASK = {"SPINDLE START?  ", 13};

static const char AXIS_LETTERS[4] = {'X', 'Y', 'Z', 'A'};

static void estop_page() {
    put(0, halfSec ? " E-STOP  E-STOP " : "                ");
}

static void machine_power_page() {
    fixed_page(*hal_pins->machine_ison ? MACHINE_OFF_ASK : MACHINE_ON_ASK, halfSec);
}

static void machine_off_page() {
    put(0, halfSec ? "Machine PowerOFF" : "Machine Power   ");
}

static void offline_page() {
    put(0, "Offline         ");
}

static void percent_left(float percent) {
    put_char(1, ' ');
    percentage_field(2, percent, c_percent_dro);
    put_char(7, '%');
}

static void velocity_left(float percent, int axis) {
    velocity_field(1, percent, axis);
    put(6, "/M");
}

// The left half alternates by half-second phase between the jog increment, the speed
// limit as a percentage and as a velocity per minute.
static void mpg_jog_left(int axis) {
    if (sec_cnt >= 1 && sec_cnt <= 4) {
        put_char(1, ' ');
        step_field(2);
    } else if (sec_cnt == 5 || sec_cnt == 6) {
        percent_left(s_percent);
    } else {
        velocity_left(s_percent, axis);
    }
}

static void pct_jog_left(int axis) {
    if (sec_cnt >= 1 && sec_cnt <= 4)
        percent_left(c_percent);
    else
        velocity_left(c_percent, axis);
}

static void jog_page() {
    int axis = selected_axis();
    if (axis != NO_AXIS) put_char(0, halfSec ? AXIS_LETTERS[axis] : ' ');
    if (mode_pos == MODE_MPG_JOG) {
        mpg_jog_left(axis);
    } else if (mode_pos == MODE_PCT_JOG) {
        pct_jog_left(axis);
    } else if (mode_pos == MODE_CONT_JOG) {
        put(1, "    Vel");
    } else {
        put(1, "    V/");
        slow_rate_digit(7);
    }
    if (axis != NO_AXIS)
        position_field(8, axis);
    else
        copy_scratch(8, xdro, 8);
}

static void override_page(const char (&caption)[11], double factor) {
    put(0, caption);
    override_field(10, factor);
    put_char(15, '%');
}

// While the wheel turns the page shows the new percentage and its velocity; for a while
// after it stops the line is left alone, so the operator can read what was set; then the
// captioned page alternates percentage and velocity.
static void percentage_set_page(const char (&caption)[9], float percent, char *idle_scratch) {
    int axis = selected_axis();
    if (mpg_step != 0) {
        cnt_9 = PERCENT_HOLD_REPORTS;
        put(0, "  ");
        percentage_field(2, percent, c_percent_dro);
        put(7, "% ");
        velocity_field(9, percent, axis);
        put(14, "/M");
    } else if (cnt_9 == 0) {
        put(0, caption);
        if (sec_cnt <= 3) {
            put(8, "  ");
            percentage_field(10, percent, idle_scratch);
            put_char(15, '%');
        } else {
            put_char(8, ' ');
            velocity_field(9, percent, axis);
            put(14, "/M");
        }
    }
}

static void step_size_page() {
    put(0, "StepSize  ");
    step_size_field(10);
}

// The question only makes sense for an axis that is not already at zero; a position
// that is not a number is not at zero either.
static void zero_page() {
    int axis = selected_axis();
    put(0, "Zero  ");
    if (axis == NO_AXIS) {
        copy_scratch(8, xdro, 8);
        return;
    }
    put_char(6, AXIS_LETTERS[axis]);
    bool at_zero = std::fabs(*hal_pins->axis_pos_relative[axis]) < 0.00001;
    put_char(7, !at_zero && halfSec ? '?' : ' ');
    position_field(8, axis);
}

static void go_to_zero_page() {
    put(0, "GoToZero");
    go_to_zero_field(8);
}

static void max_velocity_page() {
    put(0, "Max  Vel ");
    max_velocity_field(9);
    put(14, "/M");
}

static void program_page() {
    if (*hal_pins->program_is_idle)
        fixed_page(PROGRAM_START_ASK, halfSec);
    else if (*hal_pins->program_is_paused)
        fixed_page(PROGRAM_RESUME_ASK, halfSec);
    else if (*hal_pins->program_is_running)
        fixed_page(PROGRAM_PAUSE_ASK, halfSec);
}

// An idle program has nothing to stop: the question mark stays dark.
static void program_stop_page() {
    fixed_page(PROGRAM_STOP_ASK, halfSec || *hal_pins->program_is_idle);
}

static void spindle_page() {
    fixed_page(*hal_pins->spindle_is_on ? SPINDLE_STOP_ASK : SPINDLE_START_ASK, halfSec);
}

static void dro_decimal_page() {
    put(0, "DRO Decimal    ");
    decimal_digit(15);
}

static void slow_rate_page() {
    put(0, "Vel SlowRate   ");
    slow_rate_digit(15);
}

static void mode_page() {
    switch (mode_pos) {
    case MODE_MPG_JOG:
    case MODE_CONT_JOG:
    case MODE_PCT_JOG:
    case MODE_CONT_JOG_SLOW: jog_page(); break;
    case MODE_FEED_OVERRIDE: override_page("Feed OR   ", *hal_pins->feed_override_value); break;
    case MODE_SPINDLE_OVERRIDE:
        override_page("SpinleOR  ", *hal_pins->spindle_override_value);
        break;
    case MODE_CONT_PCT_SET: percentage_set_page("Cont%   ", c_percent, xdro); break;
    case MODE_STEP_PCT_SET: percentage_set_page("StepJog%", s_percent, c_percent_dro); break;
    case MODE_STEP_SIZE_SET: step_size_page(); break;
    case MODE_ZERO_AXIS: zero_page(); break;
    case MODE_GO_TO_ZERO: go_to_zero_page(); break;
    case MODE_RAPID_OVERRIDE: override_page("Rapid OR  ", *hal_pins->rapid_override_value); break;
    case MODE_MAX_VELOCITY: max_velocity_page(); break;
    case MODE_PROGRAM_RUN: program_page(); break;
    case MODE_PROGRAM_STOP: program_stop_page(); break;
    case MODE_SPINDLE_TOGGLE: spindle_page(); break;
    case MODE_DRO_DECIMAL_SET: dro_decimal_page(); break;
    case MODE_SLOW_RATE_SET: slow_rate_page(); break;
    default: break; // no page of its own: the line keeps what it shows
    }
}

// The machine's state comes first: an active e-stop hides everything, and a machine that
// is off says so on every page but the one that switches it on.
void compose_display() {
    if (*hal_pins->estop_is_activated)
        estop_page();
    else if (mode_pos == MODE_MACHINE_POWER)
        machine_power_page();
    else if (!*hal_pins->machine_ison)
        machine_off_page();
    else if (OL && !EN)
        offline_page();
    else
        mode_page();
}
