// The setting step: a press edge moves the current setting one step the way the wheel last turned.
#include "control/settings.h"

#include "control/switches.h"  // mode_pos, press_flag
#include "control/wheel.h"     // mpg_dir
#include "frame/cycle_state.h" // step_sizes

int32_t step_size_ind = STEP_SIZE_IND_START;
int32_t VslowRateInd = VSLOW_RATE_IND_START;
int32_t DROdecimalInd = DRO_DECIMAL_IND_START;
int32_t move_cur;
int32_t move_pre;

const int32_t VslowRate[3] = {50, 51, 52};
const char DROdecimal[3] = {'2', '3', '4'};

constexpr int32_t LAST_STEP = STEP_SIZE_COUNT - 1;

// A step size of zero is an empty slot: the selection skips it, and when no usable entry
// lies that way the index goes back where it was. The bound is tested before the entry is
// read, so no index outside the table is ever used.
static void select_step_size() {
    const float *size = step_sizes();
    int32_t skipped = 0;
    if (mpg_dir == 1) {
        if (step_size_ind <= 0) return;
        while (step_size_ind > 0 && size[step_size_ind - 1] == 0.0f) {
            step_size_ind--;
            skipped++;
        }
        if (step_size_ind == 0)
            step_size_ind += skipped;
        else
            step_size_ind--;
    } else {
        if (step_size_ind > LAST_STEP - 1) return;
        while (step_size_ind <= LAST_STEP - 1 && size[step_size_ind + 1] == 0.0f) {
            step_size_ind++;
            skipped++;
        }
        if (step_size_ind == LAST_STEP)
            step_size_ind -= skipped;
        else
            step_size_ind++;
    }
}

// Indices 0 to 2, held at the ends rather than wrapped.
static void step_index(int32_t &ind) {
    if (mpg_dir == 1 && ind > 0)
        ind--;
    else if (mpg_dir == 0 && ind <= 1)
        ind++;
}

// One press moves a setting once, however long it is held.
void setting_step() {
    move_cur = press_flag() ? 1 : 0;
    if (move_cur == 1 && move_pre == 0) {
        if (mode_pos == MODE_STEP_SIZE_SET)
            select_step_size();
        else if (mode_pos == MODE_DRO_DECIMAL_SET)
            step_index(DROdecimalInd);
        else if (mode_pos == MODE_SLOW_RATE_SET)
            step_index(VslowRateInd);
    }
    move_pre = move_cur;
}

void reset_settings() {
    step_size_ind = STEP_SIZE_IND_START;
    VslowRateInd = VSLOW_RATE_IND_START;
    DROdecimalInd = DRO_DECIMAL_IND_START;
    move_cur = move_pre = 0;
}
