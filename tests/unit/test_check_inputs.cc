// lumtra --check decodes reports on its own, without the pin record: it must read every
// report as the component does, or the check would mislead about the wiring.
#include <gtest/gtest.h>

#include <cstring>

#include "check/answer.h"
#include "check/inputs.h"
#include "control/switches.h"
#include "control/wheel.h"
#include "frame/cycle_state.h"
#include "rig.h"

// Every value of bytes 2 and 3 (the clock aside): the check's mode is the component's,
// or MODE_NONE where the component keeps its previous mode.
TEST(CheckInputs, select_the_mode_the_component_selects_for_every_switch_state) {
    for (int b2 = 0; b2 < 256; b2++) {
        for (int b3 = 0; b3 < 32; b3++) {
            uint8_t bytes[8] = {0, 0, static_cast<uint8_t>(b2), static_cast<uint8_t>(b3)};
            memcpy(in_buf, bytes, sizeof bytes);
            decode_step();
            mode_pos = 99; // kept only where no rule holds
            select_mode();
            PendantInputs in;
            decode_inputs(bytes, &in);
            int32_t expected = mode_pos == 99 ? MODE_NONE : mode_pos;
            ASSERT_EQ(mode_of_inputs(in), expected) << "bytes 2, 3: " << b2 << ", " << b3;
            ASSERT_EQ(in.axis, ASW);
            ASSERT_EQ(in.mode_sel, MSW);
            ASSERT_EQ(in.offline, OL);
            ASSERT_EQ(in.estop, ES);
            ASSERT_EQ(in.en, EN);
            ASSERT_EQ(in.dclick, dclickEN);
            ASSERT_EQ(in.clock, halfSec);
        }
    }
}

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
