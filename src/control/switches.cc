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

// The rules read byte 2 and the mode selector's four bits of byte 3, nothing else: the
// compiler applies them to each of those 4,096 reports once, and a report looks its mode
// up instead of testing up to 21 rules in turn. KEEP stands for "no rule holds".
constexpr int MODE_REPORTS = 256 * 16;
constexpr int8_t KEEP = -1;

struct ModeTable {
    int8_t mode[MODE_REPORTS]; // MODE_* of byte 2 | mode selector << 8, or KEEP
};

static constexpr ModeTable tabulate_modes() {
    ModeTable t{};
    for (int i = 0; i < MODE_REPORTS; i++) {
        const uint8_t report[IN_REPORT_SIZE] = {0, 0, static_cast<uint8_t>(i & 0xFF),
                                                static_cast<uint8_t>(i >> 8)};
        PendantControls c{};
        read_controls(report, &c);
        t.mode[i] = static_cast<int8_t>(mode_of_controls(c, KEEP));
    }
    return t;
}

static constexpr ModeTable MODES = tabulate_modes();

void select_mode() {
    int8_t mode = MODES.mode[in_buf[2] | (in_buf[3] & 0x0F) << 8];
    if (mode != KEEP) mode_pos = mode;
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
