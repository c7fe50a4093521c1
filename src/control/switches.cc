// The switches of each report, kept under their own names, and the mode they choose.
#include "control/switches.h"

#include "frame/cycle_state.h"    // in_buf
#include "frame/pendant_report.h" // read_controls, mode_of_controls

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

// Each step that needs a control reads it from the report with read_controls, which is
// in line: a step computes the controls it uses and no others.
void decode_step() {
    PendantControls c;
    read_controls(in_buf, &c);
    ASW = c.axis;
    MSW = c.mode_sel;
    OL = c.offline;
    ES = c.estop;
    EN = c.en;
    dclickEN = c.dclick;
    halfSec = c.clock;
    // Both edges count, so sec_cnt advances once per half period of the clock.
    if (halfSec != pre_halfSec) sec_cnt++;
    sec_cnt &= 7;
    pre_halfSec = halfSec;
}

void select_mode() {
    PendantControls c;
    read_controls(in_buf, &c);
    mode_pos = mode_of_controls(c, mode_pos);
}

void reset_switches() {
    ASW = MSW = 0;
    OL = ES = EN = dclickEN = halfSec = pre_halfSec = 0;
    sec_cnt = 0;
    mode_pos = MODE_NONE;
}

bool press_flag() {
    PendantControls c;
    read_controls(in_buf, &c);
    return c.jog_press != 0;
}
