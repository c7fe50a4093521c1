// The override count pins and their enables, feed-direct, and the jog percentages.
#include "control/overrides.h"

#include "control/switches.h" // mode_pos
#include "control/wheel.h"    // mpg_step, mpg_dir, counted_detents
#include "frame/pins.h"       // hal_pins

float c_percent = PERCENT_START;
float s_percent = PERCENT_START;

// An enable is true exactly while its mode is selected, so the consumer counts only
// the detents meant for it.
void count_enable_step() {
    *hal_pins->feed_override_count_enable = mode_pos == MODE_FEED_OVERRIDE;
    *hal_pins->spindle_override_count_enable = mode_pos == MODE_SPINDLE_OVERRIDE;
    *hal_pins->rapid_override_count_enable = mode_pos == MODE_RAPID_OVERRIDE;
    *hal_pins->max_velocity_count_enable = mode_pos == MODE_MAX_VELOCITY;
}

void feed_direct_step() {
    *hal_pins->feed_direct = 0;
}

static hal_s32_t *count_pin_of_mode() {
    switch (mode_pos) {
    case MODE_FEED_OVERRIDE: return hal_pins->feedrate_counts;
    case MODE_SPINDLE_OVERRIDE: return hal_pins->spindle_counts;
    case MODE_RAPID_OVERRIDE: return hal_pins->rapid_counts;
    default: return hal_pins->max_counts;
    }
}

// Runs in every report of an override mode; what a count is worth is the consumer's.
void override_count_step() {
    hal_s32_t *count = count_pin_of_mode();
    *count = counted_detents(*count);
}

// 0.5 % of the current value per detent, one factor per report; the product is formed
// in double precision and stored back in single precision, then clamped.
static void change_percentage(float &p) {
    if (mpg_dir == 0 && p < PERCENT_MAX) {
        p = static_cast<float>(static_cast<double>(p) * (1.0 + 0.005 * mpg_step));
        if (p > PERCENT_MAX) p = PERCENT_MAX;
    }
    if (mpg_dir == 1 && p > 0.0f) {
        p = static_cast<float>(static_cast<double>(p) * (1.0 - 0.005 * mpg_step));
        if (p < PERCENT_MIN) p = PERCENT_MIN;
    }
}

void percentage_set_step() {
    change_percentage(mode_pos == MODE_CONT_PCT_SET ? c_percent : s_percent);
}

void reset_overrides() {
    c_percent = s_percent = PERCENT_START;
}
