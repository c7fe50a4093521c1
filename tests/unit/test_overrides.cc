// Override count enables and counts, feed-direct, and the two jog percentages.
#include <gtest/gtest.h>

#include <string>

#include "control/overrides.h"
#include "rig.h"

// Turns the wheel in each override mode and checks the count pins, their enables, and the
// c_percent and s_percent values. Each test first runs a report that sets the starting wheel
// reading, since only the difference to the previous reading counts. The helper packs the four
// enables into a string in the order feed, spindle, rapid, max velocity, so that a second enable
// left at 1 is caught too. Count pins add detents, while the percentages are multiplied and kept
// within 1 to 100.
static std::string count_enables(Rig &rig) {
    std::string s;
    s += rig.bit("lumtra.feed-override.count.enable") ? '1' : '0';
    s += rig.bit("lumtra.spindle-override.count.enable") ? '1' : '0';
    s += rig.bit("lumtra.rapid-override.count.enable") ? '1' : '0';
    s += rig.bit("lumtra.max-velocity.count.enable") ? '1' : '0';
    return s;
}

TEST(OverrideCounts, each_mode_counts_its_own_pin_while_its_enable_is_up) {
    struct Row {
        Report report;
        const char *pin;
        const char *enables;
    };
    const Row rows[] = {
        {Report().msw(4), "lumtra.feedrate-counts", "1000"},
        {Report().msw(4).en(), "lumtra.spindle-counts", "0100"},
        {Report().msw(6).asw(3), "lumtra.rapid-counts", "0010"},
        {Report().msw(6).asw(7), "lumtra.max-counts", "0001"},
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.run(Report(row.report).wheel(50));
        EXPECT_EQ(count_enables(rig), row.enables);
        rig.run(Report(row.report).wheel(57));
        EXPECT_EQ(rig.s32(row.pin), 7) << row.pin;
        rig.run(Report(row.report).wheel(55));
        EXPECT_EQ(rig.s32(row.pin), 5) << row.pin;
        // Five detents pass in another mode. The count stays at 5 but the reading moves on to 60,
        // so coming back at 61 adds 1 and not 6.
        rig.run(Report().msw(1).wheel(60));
        EXPECT_EQ(count_enables(rig), "0000");
        EXPECT_EQ(rig.s32(row.pin), 5) << row.pin;
        rig.run(Report(row.report).wheel(61)); // back again: counting goes on from 5
        EXPECT_EQ(rig.s32(row.pin), 6) << row.pin;
    }
}

TEST(OverrideCounts, en_at_selector_4_switches_to_spindle_in_the_same_report) {
    Rig rig;
    rig.run(Report().msw(4).wheel(0));
    rig.run(Report().msw(4).wheel(2));
    // EN and three detents arrive together, and all three belong to the spindle; feed keeps its 2.
    rig.run(Report().msw(4).en().wheel(5));
    EXPECT_EQ(count_enables(rig), "0100");
    EXPECT_EQ(rig.s32("lumtra.feedrate-counts"), 2);
    EXPECT_EQ(rig.s32("lumtra.spindle-counts"), 3);
}

TEST(OverrideCounts, wrap_in_twos_complement) {
    Rig rig;
    // One detent past the largest value must give the smallest one, and a detent back must undo
    // it.
    rig.s32("lumtra.feedrate-counts") = INT32_MAX;
    rig.run(Report().msw(4).wheel(0));
    rig.run(Report().msw(4).wheel(1));
    EXPECT_EQ(rig.s32("lumtra.feedrate-counts"), INT32_MIN);
    rig.run(Report().msw(4).wheel(0));
    EXPECT_EQ(rig.s32("lumtra.feedrate-counts"), INT32_MAX);
}

TEST(FeedDirect, is_zero_in_every_report) {
    Rig rig;
    // The pin starts at 1, so the 0 below has to be written by the report.
    rig.bit("lumtra.feed-direct") = 1;
    rig.run(Report().msw(4).wheel(3));
    EXPECT_EQ(rig.bit("lumtra.feed-direct"), 0);
}

struct Percent {
    float start;
    int detents; // positive up, negative down, in one report
    float expected;
};

// One factor per report, formed in double and stored in single precision, then clamped.
TEST(Percentages, change_by_half_a_percent_per_detent_within_1_to_100) {
    // The factor is 1 + 0.005 per detent: ten up from 50 give 50 * 1.05 = 52.5. 127 down from 2
    // give 0.73, which is raised to 1, and 127 up from 80 give 130.8, which is cut to 100.
    const Percent rows[] = {
        {50.0f, 1, 50.25f},
        {50.0f, 10, 52.5f},
        {50.0f, -1, 49.75f},
        {50.0f, -10, 47.5f},
        {99.5f, 1, 99.99749755859375f},
        {99.9975f, 1, 100.0f},
        {100.0f, 5, 100.0f},
        {1.0f, -5, 1.0f},
        {1.0f, 1, 1.00499999523f},
        {2.0f, -127, 1.0f},
        {80.0f, 127, 100.0f},
    };
    for (int mode = 0; mode < 2; mode++) {
        for (const Percent &row : rows) {
            Rig rig;
            Report page = mode == 0 ? Report().msw(3).en() : Report().msw(1).en().dclick();
            float &changed = mode == 0 ? c_percent : s_percent;
            float &other = mode == 0 ? s_percent : c_percent;
            // Starting from 128 keeps the readings for 127 detents either way between 1 and 255.
            rig.run(Report(page).wheel(128));
            changed = row.start;
            rig.run(Report(page).wheel(128 + row.detents));
            EXPECT_EQ(changed, row.expected) << row.start << " by " << row.detents;
            EXPECT_EQ(other, 50.0f);
        }
    }
}

TEST(Percentages, reports_of_one_detent_compound_to_100_in_139) {
    Rig rig;
    rig.run(Report().msw(3).en().wheel(0));
    // 50 * 1.005^138 is about 99.5, and the next report passes 100 and is cut to it. Compounding
    // matters: 100 detents in a single report would give only 75.
    for (int i = 1; i <= 138; i++)
        rig.run(Report().msw(3).en().wheel(i));
    EXPECT_LT(c_percent, 100.0f);
    rig.run(Report().msw(3).en().wheel(139));
    EXPECT_EQ(c_percent, 100.0f);
}
