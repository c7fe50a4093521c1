// Decoding of bytes 2 and 3, the half-second count, and the ordered mode-selection rules.
#include <gtest/gtest.h>

#include "control/switches.h"
#include "frame/cycle_state.h"
#include "rig.h"

// Checks the path from raw report bytes to switch values, and from those to the mode and the
// selected axis. Two values carry over between reports: sec_cnt, which moves when the clock bit
// changes, and mode_pos, which stays when no rule matches. The mode tests therefore write mode_pos
// before a selection to choose the previous mode. Most cases run a whole report through a Rig,
// while the exhaustive one calls the decoder and the selection directly.
TEST(Decode, splits_bytes_2_and_3_into_switches) {
    Rig rig;
    rig.run(Report().asw(7).msw(6).ol().es().en().dclick().half());
    EXPECT_EQ(ASW, 7);
    EXPECT_EQ(MSW, 6);
    EXPECT_EQ(OL, 1);
    EXPECT_EQ(ES, 1);
    EXPECT_EQ(EN, 1);
    EXPECT_EQ(dclickEN, 1);
    EXPECT_EQ(halfSec, 1);
    Report r;
    // Both low nibbles are all ones, so each selector reads 15. The high nibble of byte 2 and bit
    // 4 of byte 3 are clear, so the set unused bits must not show up in any of the five flags.
    r.bytes[2] = 0x0F;
    r.bytes[3] = 0xEF; // bits 5 to 7 of byte 3 are not used
    rig.run(r);
    EXPECT_EQ(ASW, 15);
    EXPECT_EQ(MSW, 15);
    EXPECT_EQ(OL | ES | EN | dclickEN | halfSec, 0);
}

TEST(Decode, sec_cnt_counts_both_edges_of_the_clock_modulo_8) {
    Rig rig;
    const int half[] = {0, 1, 1, 0, 1};
    const int expected[] = {0, 1, 1, 2, 3};
    for (int i = 0; i < 5; i++) {
        rig.run(Report().half(half[i]));
        EXPECT_EQ(sec_cnt, expected[i]) << "report " << i;
    }
    // The last clock value was 1, so 0, 1, 0, 1 adds four edges and takes the count from 3 to 7.
    // The next change makes 8, which wraps to 0.
    for (int i = 0; i < 4; i++)
        rig.run(Report().half(i % 2 == 0 ? 0 : 1));
    EXPECT_EQ(sec_cnt, 7);
    rig.run(Report().half(0));
    EXPECT_EQ(sec_cnt, 0);
}

struct Selection {
    Report report;
    int32_t before; // mode of the previous report
    int32_t expected;
};

// The rules in their order; where no rule holds, the previous mode stays.
TEST(ModeSelection, follows_the_ordered_rules) {
    // Several rows match more than one rule, to pin the order: ASW 4 with MSW 1 is offline with OL
    // set, and program run rather than jog without it. Rows whose previous mode is not MODE_NONE
    // match no rule and must return that mode. MSW 3 with EN and dclick appears with two previous
    // modes, which shows that the result is carried over and not fixed.
    const Selection rows[] = {
        {Report().ol().asw(4).msw(1), MODE_NONE, MODE_OFFLINE},
        {Report().ol().en().asw(4).msw(1), MODE_NONE, MODE_DRO_DECIMAL_SET},
        {Report().ol().en().dclick().asw(4).msw(1), MODE_NONE, MODE_OFFLINE_DCLICK},
        {Report().ol().dclick(), MODE_NONE, MODE_OFFLINE}, // EN clear wins before rule 3
        {Report().asw(4).msw(1), MODE_NONE, MODE_PROGRAM_RUN},
        {Report().asw(5).msw(6), MODE_NONE, MODE_PROGRAM_STOP},
        {Report().asw(6).msw(4).en(), MODE_NONE, MODE_SPINDLE_TOGGLE},
        {Report().msw(1), MODE_NONE, MODE_MPG_JOG},
        {Report().msw(1).en(), MODE_NONE, MODE_STEP_SIZE_SET},
        {Report().msw(1).en().dclick(), MODE_NONE, MODE_STEP_PCT_SET},
        {Report().msw(1).dclick(), MODE_NONE, MODE_MPG_JOG},
        {Report().msw(2), MODE_NONE, MODE_CONT_JOG},
        {Report().msw(2).en(), MODE_NONE, MODE_CONT_JOG_SLOW},
        {Report().msw(2).en().dclick(), MODE_NONE, MODE_SLOW_RATE_SET},
        {Report().msw(3), MODE_NONE, MODE_PCT_JOG},
        {Report().msw(3).en(), MODE_NONE, MODE_CONT_PCT_SET},
        {Report().msw(3).en().dclick(), MODE_CONT_PCT_SET, MODE_CONT_PCT_SET},
        {Report().msw(3).en().dclick(), MODE_FEED_OVERRIDE, MODE_FEED_OVERRIDE},
        {Report().msw(4), MODE_NONE, MODE_FEED_OVERRIDE},
        {Report().msw(4).en(), MODE_NONE, MODE_SPINDLE_OVERRIDE},
        {Report().msw(4).en().dclick(), MODE_NONE, MODE_SPINDLE_OVERRIDE},
        {Report().msw(5).asw(0), MODE_NONE, MODE_ZERO_AXIS},
        {Report().msw(6).asw(1), MODE_NONE, MODE_MACHINE_POWER},
        {Report().msw(6).asw(2), MODE_NONE, MODE_GO_TO_ZERO},
        {Report().msw(6).asw(3), MODE_NONE, MODE_RAPID_OVERRIDE},
        {Report().msw(6).asw(7), MODE_NONE, MODE_MAX_VELOCITY},
        {Report().msw(6).asw(0), MODE_PCT_JOG, MODE_PCT_JOG},
        {Report().msw(6).asw(9), MODE_ZERO_AXIS, MODE_ZERO_AXIS},
        {Report().msw(0).asw(1), MODE_FEED_OVERRIDE, MODE_FEED_OVERRIDE},
        {Report().msw(7).asw(1), MODE_MPG_JOG, MODE_MPG_JOG},
        {Report().msw(15).asw(15), MODE_NONE, MODE_NONE},
    };
    for (const Selection &row : rows) {
        Rig rig;
        mode_pos = row.before;
        rig.run(row.report);
        EXPECT_EQ(mode_pos, row.expected)
            << "byte2 " << int(row.report.bytes[2]) << " byte3 " << int(row.report.bytes[3]);
    }
}

// The cycle looks the mode up in a table made from the rules: for every value of bytes
// 2 and 3 (the clock and the unused bits of byte 3 included) and whatever mode stood,
// the lookup gives what the rules give.
TEST(ModeSelection, lookup_agrees_with_the_rules_for_every_report) {
    Rig rig;
    const int32_t standing[] = {MODE_NONE, MODE_FEED_OVERRIDE, MODE_OFFLINE_DCLICK};
    for (int b2 = 0; b2 < 256; b2++) {
        for (int b3 = 0; b3 < 256; b3++) {
            for (int32_t before : standing) {
                in_buf[2] = static_cast<uint8_t>(b2);
                in_buf[3] = static_cast<uint8_t>(b3);
                PendantControls c;
                read_controls(in_buf, &c);
                // The previous selection may have changed mode_pos, so it is written again each
                // time. The rules get the same previous mode as an argument.
                mode_pos = before;
                select_mode();
                // ASSERT ends the test at the first mismatch, where EXPECT could print one for
                // each of the 196,608 combinations.
                ASSERT_EQ(mode_pos, mode_of_controls(c, before))
                    << "byte2 " << b2 << " byte3 " << b3 << " before " << before;
            }
        }
    }
}

TEST(ModeSelection, first_report_matching_no_rule_leaves_mode_0) {
    Rig rig;
    // MSW 6 needs an ASW position that names a function, and 0 does not, so the starting mode
    // remains.
    rig.run(Report().msw(6).asw(0));
    EXPECT_EQ(mode_pos, MODE_NONE);
}

TEST(ModeSelection, selected_axis_by_selector) {
    Rig rig;
    // Positions 1 to 3 give axes 0 to 2 and position 7 gives axis 3. Position 0 is no axis, so it
    // must not be confused with axis 0.
    const int expected[16] = {NO_AXIS, 0,       1,       2,       NO_AXIS, NO_AXIS,
                              NO_AXIS, 3,       NO_AXIS, NO_AXIS, NO_AXIS, NO_AXIS,
                              NO_AXIS, NO_AXIS, NO_AXIS, NO_AXIS};
    for (int pos = 0; pos < 16; pos++) {
        rig.run(Report().asw(pos));
        EXPECT_EQ(selected_axis(), expected[pos]) << "ASW " << pos;
    }
}
