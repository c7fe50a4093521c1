// lumtra --check keeps its own record of the reports, without the pin record: it must
// read every report as the component does, or the check would mislead about the wiring.
#include <gtest/gtest.h>

#include <cstring>

#include "check/answer.h"
#include "check/inputs.h"
#include "control/switches.h"
#include "control/wheel.h"
#include "frame/cycle_state.h"
#include "rig.h"

// The wheel counted as the component counts it: the same detents in the same direction
// for every pair of counter values, the half-range jump included.
TEST(CheckInputs, count_the_wheel_as_the_component_does_for_every_counter_pair) {
    Rig rig;
    for (int from = 0; from < 256; from += 3) {
        for (int to = 0; to < 256; to++) {
            uint8_t a[8] = {static_cast<uint8_t>(from), 0, 0, 1};
            uint8_t b[8] = {static_cast<uint8_t>(to), 0, 0, 1};
            reports_taken = 0;
            wheel_count = 0;
            take_inputs(a);
            take_inputs(b);
            old_mpg_cnt = from;
            memcpy(in_buf, b, sizeof b);
            first_report = 0;
            hand_wheel_delta();
            int32_t component = mpg_step == 0 ? 0 : (mpg_dir ? -mpg_step : mpg_step);
            ASSERT_EQ(wheel_count, component) << from << " -> " << to;
        }
    }
}

struct CheckMode {
    Report report;
    int32_t expected;
};

// Where the component keeps the mode it had, the check has none to name.
TEST(CheckInputs, name_no_mode_where_the_component_keeps_its_mode) {
    const CheckMode rows[] = {
        {Report().msw(1).asw(1), MODE_MPG_JOG},
        {Report().msw(6).asw(7), MODE_MAX_VELOCITY},
        {Report().msw(2).asw(5), MODE_PROGRAM_STOP},
        {Report().ol().en().msw(1), MODE_DRO_DECIMAL_SET},
        {Report().msw(0).asw(1), MODE_NONE},        // mode selector between detents
        {Report().msw(6).asw(0), MODE_NONE},        // no axis for the sixth position
        {Report().msw(3).en().dclick(), MODE_NONE}, // no double-click mode at position 3
        {Report().msw(6).asw(1).half(), MODE_MACHINE_POWER},
    };
    for (const CheckMode &row : rows) {
        reports_taken = 0;
        take_inputs(row.report.bytes);
        EXPECT_EQ(mode_of_inputs(inputs), row.expected)
            << "bytes 2, 3: " << int(row.report.bytes[2]) << ", " << int(row.report.bytes[3]);
    }
}

TEST(CheckInputs, the_first_report_only_sets_the_wheel_and_changes_nothing_shown) {
    uint8_t a[8] = {200, 0, 1, 1};
    reports_taken = 0;
    wheel_count = wheel_step = 0;
    last_change = NOTHING_YET;
    take_inputs(a);
    EXPECT_EQ(wheel_count, 0);
    EXPECT_EQ(last_change, NOTHING_YET);
    uint8_t b[8] = {197, 1, 1, 1, 0x12, 0x34};
    take_inputs(b);
    EXPECT_EQ(last_change, JOG_BUTTON); // the button before the value and the wheel
    EXPECT_EQ(inputs.jog_value, 0x1234);
    EXPECT_EQ(wheel_count, -3);
    char text[ANSWER_TEXT + 1];
    answer_text(text);
    EXPECT_STREQ(text, "JOG 1 v 4660    ");
}
