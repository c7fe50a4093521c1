// Decoding of input bytes 2 and 3, and the ordered rules that choose the mode.
#include "control/switches.h"

#include "frame/cycle_state.h" // in_buf

int32_t ASW;
int32_t MSW;
uint8_t OL;
uint8_t ES;
uint8_t EN;
uint8_t dclickEN;
uint8_t halfSec;
uint8_t pre_halfSec;
int32_t sec_cnt;
int32_t mode_pos = MODE_NONE;

static uint8_t bit(uint8_t byte, int n) {
    return static_cast<uint8_t>((byte >> n) & 1);
}

void decode_step() {
    ASW = in_buf[2] & 0x0F;
    MSW = in_buf[3] & 0x0F;
    OL = bit(in_buf[2], 4);
    ES = bit(in_buf[2], 5);
    EN = bit(in_buf[2], 6);
    dclickEN = bit(in_buf[2], 7);
    halfSec = bit(in_buf[3], 4);
    // Both edges count, so sec_cnt advances once per half period of the clock.
    if (halfSec != pre_halfSec) sec_cnt++;
    sec_cnt &= 7;
    pre_halfSec = halfSec;
}

// The offline states win over the selectors, the program and spindle positions of the
// axis selector over the mode selector. The first rule that holds decides; a report that
// matches none keeps the mode, so a selector between detents changes nothing.
static int32_t mode_of_switches() {
    if (OL && !EN) return MODE_OFFLINE;
    if (OL && EN && !dclickEN) return MODE_DRO_DECIMAL_SET;
    if (OL && dclickEN) return MODE_OFFLINE_DCLICK;
    if (ASW == 4) return MODE_PROGRAM_RUN;
    if (ASW == 5) return MODE_PROGRAM_STOP;
    if (ASW == 6) return MODE_SPINDLE_TOGGLE;
    if (MSW == 1 && !EN) return MODE_MPG_JOG;
    if (MSW == 1 && EN && !dclickEN) return MODE_STEP_SIZE_SET;
    if (MSW == 2 && !EN) return MODE_CONT_JOG;
    if (MSW == 2 && EN && !dclickEN) return MODE_CONT_JOG_SLOW;
    if (MSW == 3 && !EN) return MODE_PCT_JOG;
    if (MSW == 3 && EN && !dclickEN) return MODE_CONT_PCT_SET;
    if (MSW == 4 && !EN) return MODE_FEED_OVERRIDE;
    if (MSW == 4 && EN) return MODE_SPINDLE_OVERRIDE;
    if (MSW == 5) return MODE_ZERO_AXIS;
    if (MSW == 6 && ASW == 1) return MODE_MACHINE_POWER;
    if (MSW == 6 && ASW == 2) return MODE_GO_TO_ZERO;
    if (MSW == 6 && ASW == 3) return MODE_RAPID_OVERRIDE;
    if (MSW == 6 && ASW == 7) return MODE_MAX_VELOCITY;
    if (MSW == 1 && dclickEN) return MODE_STEP_PCT_SET;
    if (MSW == 2 && dclickEN) return MODE_SLOW_RATE_SET;
    return mode_pos;
}

void select_mode() {
    mode_pos = mode_of_switches();
}

void reset_switches() {
    ASW = MSW = 0;
    OL = ES = EN = dclickEN = halfSec = pre_halfSec = 0;
    sec_cnt = 0;
    mode_pos = MODE_NONE;
}

int selected_axis() {
    switch (ASW) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 7: return 3;
    default: return NO_AXIS;
    }
}

bool press_flag() {
    return in_buf[1] != 0;
}

bool velocity_jog_mode() {
    return mode_pos == MODE_CONT_JOG || mode_pos == MODE_CONT_JOG_SLOW || mode_pos == MODE_PCT_JOG;
}
