// The setting step: press edges, the step-size selection over empty slots, the two index steps.
#include <gtest/gtest.h>

#include "control/settings.h"
#include "control/wheel.h"
#include "rig.h"

// Runs pendant reports through a Rig and checks where the setting step leaves each index. A step
// needs the press flag to rise between reports, and mpg_dir gives the way: 0 up, 1 down. Cases
// that need a given direction write it between reports, because wheel motion would overwrite it.
// Step-size pins are numbered from 1 but step_size_ind counts from 0, so stepsize-3 is index 2.
static void load_steps(Rig &rig, const float (&table)[9]) {
    for (int i = 0; i < 9; i++)
        rig.flt("stepsize-" + std::to_string(i + 1)) = table[i];
}

struct StepSelection {
    float table[9];
    int32_t from;
    int dir;
    int32_t expected;
};

TEST(StepSizeSelection, moves_to_the_nearest_usable_entry_or_stays) {
    // Empty slots are skipped and the search does not wrap. With sizes at 0, 2 and 8, up from 2
    // lands on 8 and down from 8 returns to 2. With nothing usable that way the index stays, even
    // on an empty slot: 7.0 alone at 5, down from 1, gives 1.
    const StepSelection rows[] = {
        {{0.0001f, 0.001f, 0.01f, 0.1f, 1.0f, 0, 0, 0, 0}, 1, 0, 2},
        {{0.0001f, 0.001f, 0.01f, 0.1f, 1.0f, 0, 0, 0, 0}, 1, 1, 0},
        {{0.0001f, 0.001f, 0.01f, 0.1f, 1.0f, 0, 0, 0, 0}, 4, 0, 4},
        {{0.0001f, 0, 0.01f, 0, 0, 0, 0, 0, 2.5f}, 0, 0, 2},
        {{0.0001f, 0, 0.01f, 0, 0, 0, 0, 0, 2.5f}, 2, 0, 8},
        {{0.0001f, 0, 0.01f, 0, 0, 0, 0, 0, 2.5f}, 8, 1, 2},
        {{0.0001f, 0, 0.01f, 0, 0, 0, 0, 0, 2.5f}, 2, 1, 0},
        {{0, 0, 0, 0, 0, 7.0f, 0, 0, 0}, 1, 0, 5},
        {{0, 0, 0, 0, 0, 7.0f, 0, 0, 0}, 1, 1, 1},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, 1, 0},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 8, 0, 8},
        {{-0.0f, -1.0f, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1}, // -0.0 is an empty slot too
        {{0, 0, -1.0f, 0, 0, 0, 0, 0, 0}, 0, 0, 2},     // negative sizes are selectable
    };
    for (const StepSelection &row : rows) {
        Rig rig;
        load_steps(rig, row.table);
        // Sets the wheel count to 100, so the press report has a zero difference and keeps the
        // mpg_dir written below.
        rig.run(Report().wheel(100));
        mpg_dir = static_cast<uint8_t>(row.dir);
        step_size_ind = row.from;
        rig.run(Report().msw(1).en().press().wheel(100));
        EXPECT_EQ(step_size_ind, row.expected) << "from " << row.from << " dir " << row.dir;
    }
}

TEST(StepSizeSelection, all_zero_table_never_moves) {
    Rig rig;
    for (int i = 0; i < 20; i++) {
        // Odd rounds give the press edges: five while the count rises, five after it drops from
        // 109 to 90 and keeps falling.
        rig.run(Report().msw(1).en().press(i % 2).wheel(i < 10 ? 100 + i : 100 - i));
        EXPECT_EQ(step_size_ind, 1);
    }
}

TEST(SettingStep, one_step_per_press_edge) {
    const float table[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    Rig rig;
    load_steps(rig, table);
    rig.run(Report().msw(1).en());
    rig.run(Report().msw(1).en().press(), 10);
    EXPECT_EQ(step_size_ind, 2);
    for (int i = 0; i < 6; i++)
        rig.run(Report().msw(1).en().press(i % 2 == 0 ? 0 : 1));
    EXPECT_EQ(step_size_ind, 5);
}

TEST(SettingStep, press_flag_carried_between_setting_modes_makes_no_step) {
    Rig rig;
    rig.run(Report().msw(2).en().dclick().press()); // slow-rate page, edge: 1 -> 2
    EXPECT_EQ(VslowRateInd, 2);
    mpg_dir = 1;
    // The setting modes share one press memory, so a held flag needs a release before it counts
    // again.
    rig.run(Report().ol().en().press()); // DRO page with the flag still set: no step
    EXPECT_EQ(DROdecimalInd, 2);
    rig.run(Report().ol().en());
    rig.run(Report().ol().en().press());
    EXPECT_EQ(DROdecimalInd, 1);
}

TEST(SettingStep, index_steps_hold_at_the_ends) {
    struct Row {
        int32_t from;
        int dir;
        int32_t expected;
    };
    const Row rows[] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 1}, {0, 0, 1}, {1, 0, 2}, {2, 0, 2}};
    for (const Row &row : rows) {
        for (int page = 0; page < 2; page++) {
            Rig rig;
            rig.run(Report().wheel(50));
            mpg_dir = static_cast<uint8_t>(row.dir);
            int32_t &ind = page == 0 ? DROdecimalInd : VslowRateInd;
            ind = row.from;
            rig.run(page == 0 ? Report().ol().en().press().wheel(50)
                              : Report().msw(2).en().dclick().press().wheel(50));
            EXPECT_EQ(ind, row.expected) << "page " << page << " from " << row.from;
        }
    }
}

TEST(SettingStep, first_press_after_start_goes_up) {
    Rig rig;
    // The index already stands at its upper end, 2, so stepping up holds it; stepping down would
    // give 1.
    rig.run(Report().ol().en().press());
    EXPECT_EQ(DROdecimalInd, 2);
    rig.run(Report().msw(2).en().dclick());
    rig.run(Report().msw(2).en().dclick().press());
    EXPECT_EQ(VslowRateInd, 2);
}

TEST(SettingStep, a_press_in_a_restore_report_is_seen_next_report) {
    Rig rig;
    rig.flt("stepsize-3") = 0.01;
    rig.bit("lumtra.is-moving") = 1;
    // This report does not use up the press: the flag, still held, counts as an edge in the next
    // one.
    rig.run(Report().msw(1).en().press());
    EXPECT_EQ(step_size_ind, 1);
    EXPECT_EQ(move_pre, 0);
    rig.run(Report().msw(1).en().press());
    EXPECT_EQ(step_size_ind, 2);
}
