// The hand-wheel delta: counter differences, wrap, the half-range jump and the first report.
#include <gtest/gtest.h>

#include "control/wheel.h"
#include "rig.h"

// Checks how two successive wheel counts become a step size in mpg_step and a direction in
// mpg_dir, 0 for up and 1 for down. The count is 8 bits wide, so the previous count in old_mpg_cnt
// must follow every report, even one whose motion is dropped.
struct Delta {
    int from, to;
    int32_t step;
    int dir; // -1: unchanged from the previous report
};

TEST(WheelDelta, wraps_across_zero_and_takes_the_short_way) {
    // From 250 to 5 is -245, or 11 up modulo 256; from 0 to 129 is 127 down. A jump of exactly 128
    // is equally far both ways, so it gives step 0 and keeps the direction.
    const Delta rows[] = {
        {250, 5, 11, 0},  {5, 250, 11, 1},   {0, 255, 1, 1},    {255, 0, 1, 0},   {0, 127, 127, 0},
        {0, 129, 127, 1}, {200, 73, 127, 1}, {200, 71, 127, 0}, {10, 13, 3, 0},   {13, 10, 3, 1},
        {42, 42, 0, -1},  {0, 128, 0, -1},   {128, 0, 0, -1},   {10, 138, 0, -1}, {200, 72, 0, -1},
    };
    for (const Delta &row : rows) {
        // Trying both old directions shows that a kept direction is not just a default.
        for (int previous_dir = 0; previous_dir <= 1; previous_dir++) {
            Rig rig;
            rig.run(Report().wheel(row.from));
            mpg_dir = static_cast<uint8_t>(previous_dir);
            rig.run(Report().wheel(row.to));
            EXPECT_EQ(mpg_step, row.step) << row.from << " -> " << row.to;
            EXPECT_EQ(mpg_dir, row.dir < 0 ? previous_dir : row.dir)
                << row.from << " -> " << row.to;
            EXPECT_EQ(old_mpg_cnt, row.to);
        }
    }
}

TEST(WheelDelta, first_report_only_sets_the_start_value) {
    Rig rig;
    rig.run(Report().wheel(200));
    EXPECT_EQ(mpg_step, 0);
    EXPECT_EQ(mpg_dir, 0);
    rig.run(Report().wheel(203));
    EXPECT_EQ(mpg_step, 3);
    EXPECT_EQ(mpg_dir, 0);
}

TEST(WheelDelta, offline_drops_motion_but_keeps_the_counter) {
    Rig rig;
    rig.run(Report().wheel(10));
    rig.run(Report().wheel(20).ol());
    EXPECT_EQ(mpg_step, 0);
    EXPECT_EQ(mpg_dir, 0);
    rig.run(Report().wheel(20));
    EXPECT_EQ(diff, 0);
    rig.run(Report().wheel(15).ol());
    EXPECT_EQ(mpg_step, 0);
    EXPECT_EQ(mpg_dir, 1); // the direction of the dropped motion is still taken
    rig.run(Report().wheel(25).ol().en());
    EXPECT_EQ(mpg_step, 10); // with EN the offline flag is a settings page, not offline
}

TEST(WheelDelta, offline_mode_kept_without_the_flag_does_not_drop_motion) {
    Rig rig;
    rig.run(Report().wheel(10).ol());
    // No rule matches MSW 0, so the offline mode stands, but only the OL flag drops motion.
    rig.run(Report().wheel(14).msw(0));
    EXPECT_EQ(mpg_step, 4);
}

TEST(WheelDelta, counted_detents_wrap_at_the_32_bit_limits) {
    Rig rig;
    mpg_step = 5;
    mpg_dir = 0;
    // Direction 0 adds the step: INT32_MAX - 2 + 5 passes the limit by 3 and wraps to INT32_MIN +
    // 2. Direction 1 subtracts it.
    EXPECT_EQ(counted_detents(INT32_MAX - 2), INT32_MIN + 2);
    mpg_dir = 1;
    EXPECT_EQ(counted_detents(INT32_MIN + 1), INT32_MAX - 3);
    EXPECT_EQ(counted_detents(40), 35);
}
