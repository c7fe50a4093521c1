// Jog enables, hand-wheel jogging, the max-velocity restore, continuous and percentage jog.
#include <gtest/gtest.h>

#include <string>

#include "control/jog.h"
#include "control/overrides.h"
#include "control/settings.h"
#include "frame/countdowns.h"
#include "frame/cycle_state.h"
#include "rig.h"

// Feeds pendant reports through a Rig and checks the pins and globals they leave behind. State
// carries from one report to the next: the last wheel position, the wheel's last direction, the
// countdown to the velocity restore and the pins themselves, so the order of the run calls inside
// a test is part of what it checks. Settings such as s_percent, c_percent and VslowRateInd are
// globals that a test writes between reports, and the next report works with the new value.
// Expected velocities with no percentage set count on a starting value of 50 percent.
static std::string axis_pin(const char *format, int axis) {
    char name[64];
    snprintf(name, sizeof name, format, axis);
    return name;
}

// All eight direction pins as a string: "plus0 plus1 plus2 plus3 / minus0 ..." -> "1000/0000".
static std::string directions(Rig &rig) {
    std::string s;
    for (int a = 0; a < 4; a++)
        s += rig.bit(axis_pin("lumtra.jog.%d.plus", a)) ? '1' : '0';
    s += '/';
    for (int a = 0; a < 4; a++)
        s += rig.bit(axis_pin("lumtra.jog.%d.minus", a)) ? '1' : '0';
    return s;
}

// Position in the string is the axis number, so "0100" means axis 1 alone. Comparing the whole
// string also proves that the other three enables are off.
static std::string enables(Rig &rig) {
    std::string s;
    for (int a = 0; a < 4; a++)
        s += rig.bit(axis_pin("lumtra.axis.%d.jog-enable", a)) ? '1' : '0';
    return s;
}

// The selector codes are not axis numbers: 1, 2, 3 and 7 select axes 0, 1, 2 and 3, while 0 and 8
// select none.
TEST(JogEnable, only_the_selected_axis_in_hand_wheel_mode) {
    struct Row {
        Report report;
        const char *expected;
    };
    const Row rows[] = {
        {Report().msw(1).asw(1), "1000"},      {Report().msw(1).asw(2), "0100"},
        {Report().msw(1).asw(3), "0010"},      {Report().msw(1).asw(7), "0001"},
        {Report().msw(1).asw(0), "0000"},      {Report().msw(1).asw(8), "0000"},
        {Report().msw(2).asw(1), "0000"},      {Report().msw(1).asw(1).en(), "0000"},
        {Report().msw(1).asw(1).ol(), "0000"},
    };
    // One Rig serves all the rows, so an enable left on by the row before would show up as a
    // second 1.
    Rig rig;
    for (const Row &row : rows) {
        rig.run(row.report);
        EXPECT_EQ(enables(rig), row.expected);
    }
}

// The framework builds a new fixture, and so a new Rig, for each test. The counter starts at 40
// rather than 0 to show that detents are added to what the pin holds.
class HandWheelJog : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.flt("axis_1_max_velocity") = 25.0;
        rig.flt("stepsize-2") = 0.001;
        rig.s32("lumtra.jog-counts") = 40;
        rig.bit("lumtra.machine.ison") = 1;
        // The first report only sets the position that later ones are measured from: its 100 adds
        // nothing to the 40, and a following 103 counts as 3.
        rig.run(Report().msw(1).asw(2).wheel(100));
    }
    Rig rig;
};

TEST_F(HandWheelJog, counts_detents_scales_and_lowers_the_axis_velocity) {
    rig.run(Report().msw(1).asw(2).wheel(103));
    // Half of the axis maximum: 25 * 50 / 100 = 12.5.
    EXPECT_EQ(rig.flt("lumtra.ini.1.max.vel"), 12.5);
    EXPECT_EQ(rig.s32("lumtra.jog-counts"), 43);
    // The step size passes through a float: this is 0.001f widened to double, so comparing with
    // the double 0.001 would fail.
    EXPECT_EQ(rig.flt("lumtra.jog-scale"), 0.0010000000474974513);
    // A detent loads the countdown with 200 reports and sets flag_4, which the restore clears
    // again.
    EXPECT_EQ(cnt_3, 200);
    EXPECT_EQ(flag_4, 1);
    EXPECT_EQ(enables(rig), "0100");
    // Turning back counts down: 98 - 103 = -5, so 43 becomes 38.
    rig.run(Report().msw(1).asw(2).wheel(98));
    EXPECT_EQ(rig.s32("lumtra.jog-counts"), 38);
}

// The percentage is read when the detent is handled, not at the first report: 25 * 33 / 100 =
// 8.25.
TEST_F(HandWheelJog, s_percent_33_gives_8_25) {
    s_percent = 33.0f;
    rig.run(Report().msw(1).asw(2).wheel(101));
    EXPECT_EQ(rig.flt("lumtra.ini.1.max.vel"), 8.25);
}

TEST_F(HandWheelJog, still_wheel_writes_nothing_but_the_enables) {
    // 7.0 and the zero below are markers: a scale written again, or a countdown loaded again with
    // 200, would replace them.
    rig.flt("lumtra.jog-scale") = 7.0;
    cnt_3 = 0;
    rig.run(Report().msw(1).asw(2).wheel(100));
    EXPECT_EQ(rig.s32("lumtra.jog-counts"), 40);
    EXPECT_EQ(rig.flt("lumtra.jog-scale"), 7.0);
    EXPECT_EQ(rig.flt("lumtra.ini.1.max.vel"), 0.0);
    EXPECT_EQ(cnt_3, 0);
}

TEST_F(HandWheelJog, without_an_axis_counts_but_lowers_no_velocity) {
    // Axis 0 gets a maximum so that taking "no axis" for axis 0 would show as 12.5 instead of 0.
    rig.flt("axis_0_max_velocity") = 25.0;
    rig.run(Report().msw(1).asw(0).wheel(102));
    EXPECT_EQ(rig.s32("lumtra.jog-counts"), 42);
    EXPECT_EQ(enables(rig), "0000");
    EXPECT_EQ(cnt_3, 200);
    for (int a = 0; a < 4; a++)
        EXPECT_EQ(rig.flt(axis_pin("lumtra.ini.%d.max.vel", a)), 0.0);
}

TEST_F(HandWheelJog, new_step_size_reaches_the_scale_at_the_next_detent) {
    rig.flt("stepsize-3") = 0.01;
    // The index counts from zero, so 2 picks stepsize-3. The still report that follows leaves the
    // scale at 0, as no detent has written it yet.
    step_size_ind = 2;
    rig.run(Report().msw(1).asw(2).wheel(100));
    EXPECT_EQ(rig.flt("lumtra.jog-scale"), 0.0);
    rig.run(Report().msw(1).asw(2).wheel(101));
    EXPECT_EQ(rig.flt("lumtra.jog-scale"), static_cast<double>(0.01f));
}

TEST(MaxVelocityRestore, fires_200_reports_after_the_last_detent_while_moving) {
    Rig rig;
    // Maxima of 20, 21, 22 and 23 make a value restored to the wrong axis visible. Axes 1 and 3
    // are never lowered here, yet the restore writes them too.
    for (int a = 0; a < 4; a++)
        rig.flt(axis_pin("axis_%d_max_velocity", a)) = 20.0 + a;
    rig.run(Report().msw(1).asw(1).wheel(0));
    rig.run(Report().msw(1).asw(1).wheel(1)); // report k: detent
    EXPECT_EQ(rig.flt("lumtra.ini.0.max.vel"), 10.0);
    rig.run(Report().msw(1).asw(3).wheel(2)); // report k+1: another axis lowered too
    EXPECT_EQ(rig.flt("lumtra.ini.2.max.vel"), 11.0);
    rig.bit("lumtra.is-moving") = 1;
    // The detent at k+1 loaded 200. These 199 still reports bring the cycle to k+200, one short of
    // firing, although the machine is already moving.
    rig.run(Report().msw(1).asw(3).wheel(2), 199); // up to k+200
    EXPECT_EQ(rig.flt("lumtra.ini.0.max.vel"), 10.0);
    EXPECT_EQ(restore_fired, 0);
    rig.run(Report().msw(1).asw(3).wheel(9)); // k+201: 200 after the last detent
    EXPECT_EQ(restore_fired, 1);
    for (int a = 0; a < 4; a++)
        EXPECT_EQ(rig.flt(axis_pin("lumtra.ini.%d.max.vel", a)), 20.0 + a);
    EXPECT_EQ(flag_4, 0);
    // The detents of the restoring report are lost; the next delta starts from 9.
    EXPECT_EQ(rig.s32("lumtra.jog-counts"), 2);
    // The position was still taken from the restoring report, so this is 10 - 9 = 1 and the count
    // goes from 2 to 3. Measured from 2 it would have jumped by 8.
    rig.run(Report().msw(1).asw(3).wheel(10));
    EXPECT_EQ(rig.s32("lumtra.jog-counts"), 3);
}

// No detent comes first: the restore is already due at start-up and stays due through five
// reports, until is-moving is 1. restore_fired describes the current report alone, so it is 0
// again at the next one, where the feed count moves by 5 - 3 = 2.
TEST(MaxVelocityRestore, waits_for_motion_and_fires_once_at_start_up) {
    Rig rig;
    rig.flt("axis_0_max_velocity") = 30.0;
    rig.run(Report().msw(4), 5);
    EXPECT_EQ(rig.flt("lumtra.ini.0.max.vel"), 0.0);
    rig.bit("lumtra.is-moving") = 1;
    rig.run(Report().msw(4).wheel(3)); // no handler: the feed count is not moved
    EXPECT_EQ(restore_fired, 1);
    EXPECT_EQ(rig.flt("lumtra.ini.0.max.vel"), 30.0);
    EXPECT_EQ(rig.s32("lumtra.feedrate-counts"), 0);
    rig.run(Report().msw(4).wheel(5));
    EXPECT_EQ(restore_fired, 0);
    EXPECT_EQ(rig.s32("lumtra.feedrate-counts"), 2);
}

class ContinuousJog : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.flt("axis_0_max_velocity") = 25.0;
        rig.flt("axis_2_max_velocity") = 25.0;
        rig.flt("axis_3_max_velocity") = 25.0;
    }
    Rig rig;
};

// The value is divided by 500 and the fraction dropped before multiplying: 1234 gives 2 * 25 = 50,
// 499 gives 0, and 65535 gives 131 * 25 = 3275. A velocity of 0 still leaves the direction pin at
// 1.
TEST_F(ContinuousJog, velocity_is_whole_multiples_of_the_maximum) {
    struct Row {
        int value;
        double velocity;
    };
    const Row rows[] = {{1234, 50.0}, {499, 0.0}, {500, 25.0}, {999, 25.0}, {65535, 3275.0}};
    for (const Row &row : rows) {
        rig.run(Report().msw(2).asw(1).press().velocity(row.value));
        EXPECT_EQ(step_cnt, static_cast<uint32_t>(row.value));
        EXPECT_EQ(rig.flt("lumtra.jog.velocity"), row.velocity) << row.value;
        EXPECT_EQ(directions(rig), "1000/0000") << row.value;
    }
}

TEST_F(ContinuousJog, slow_mode_divides_by_the_slow_rate) {
    // The normal velocity for 1234 is 50. Indexes 0, 1 and 2 divide it by 2, 3 and 4.
    const double expected[3] = {25.0, 16.666666666666668, 12.5};
    for (int ind = 0; ind < 3; ind++) {
        VslowRateInd = ind;
        rig.run(Report().msw(2).en().asw(1).press().velocity(1234));
        EXPECT_EQ(rig.flt("lumtra.jog.velocity"), expected[ind]);
    }
}

TEST_F(ContinuousJog, slow_mode_without_axis_halves_the_old_value_each_report) {
    VslowRateInd = 0;
    rig.run(Report().msw(2).asw(1).press().velocity(1234));
    // With no axis there is no maximum to compute from, so the division works on what the pin
    // already holds: 50 becomes 25, then 12.5 at the next report.
    rig.run(Report().msw(2).en().asw(0).press().velocity(1234));
    EXPECT_EQ(rig.flt("lumtra.jog.velocity"), 25.0);
    rig.run(Report().msw(2).en().asw(0).press().velocity(1234));
    EXPECT_EQ(rig.flt("lumtra.jog.velocity"), 12.5);
    EXPECT_EQ(directions(rig), "0000/0000");
}

TEST_F(ContinuousJog, release_clears_directions_and_keeps_velocity) {
    rig.run(Report().msw(2).asw(1).press().velocity(1234));
    // The value 4000 would give 8 * 25 = 200. The pin staying at 50 shows that a report without
    // the press computes no velocity.
    rig.run(Report().msw(2).asw(1).velocity(4000));
    EXPECT_EQ(directions(rig), "0000/0000");
    EXPECT_EQ(rig.flt("lumtra.jog.velocity"), 50.0);
}

// A lumtra started again after one died: a jog button held since its first report
// drives nothing until let go and pressed again; in a plain start it drives at once.
TEST(HeldPress, after_a_restart_moves_nothing_until_pressed_again) {
    struct Row {
        bool again;
        int msw;               // 2 continuous, 3 percentage jog
        const char *held;      // directions while the first press is held (three reports)
        const char *pressed;   // after a release and a new press
    };
    const Row rows[] = {{true, 2, "0000/0000", "1000/0000"}, {true, 3, "0000/0000", "1000/0000"},
                        {false, 2, "1000/0000", "1000/0000"}, {false, 3, "1000/0000", "1000/0000"}};
    for (const Row &row : rows) {
        // A new Rig for each row gives each its own first report, which is the one the held press
        // depends on.
        Rig rig;
        rig.flt("axis_0_max_velocity") = 25.0;
        if (row.again) mark_started_again();
        // Three reports, because a hold that lasted for the first one alone would start the axis
        // moving at the second.
        for (int n = 0; n < 3; n++) {
            rig.run(Report().msw(row.msw).asw(1).press().velocity(1000));
            EXPECT_EQ(directions(rig), row.held) << row.again << " " << row.msw << " report " << n;
        }
        rig.run(Report().msw(row.msw).asw(1).velocity(1000));
        EXPECT_EQ(directions(rig), "0000/0000");
        rig.run(Report().msw(row.msw).asw(1).press().velocity(1000));
        EXPECT_EQ(directions(rig), row.pressed) << row.again << " " << row.msw;
    }
}

// Only the first open of a restarted lumtra holds the press: a pendant plugged in
// again later, with the button down, jogs as in any lumtra.
TEST(HeldPress, a_later_open_jogs_at_once) {
    Rig rig;
    mark_started_again();
    rig.run(Report().msw(2).asw(1));
    pendant_opened();
    rig.run(Report().msw(2).asw(1).press().velocity(1000));
    EXPECT_EQ(directions(rig), "1000/0000");
}

TEST(PercentageJog, velocity_is_c_percent_of_the_maximum_per_minute) {
    Rig rig;
    rig.flt("axis_2_max_velocity") = 25.0;
    rig.run(Report().msw(3).asw(3).press());
    // 25 per second is 1500 per minute, and half of that is 750. The report carries no velocity
    // value, as this mode does not need one.
    EXPECT_EQ(rig.flt("lumtra.jog.velocity"), 750.0);
    EXPECT_EQ(directions(rig), "0010/0000");
    c_percent = 10.0f;
    rig.run(Report().msw(3).asw(3).press());
    // The fraction is a float: 1500 * 0.1f, widened to double, is slightly above 150.
    EXPECT_EQ(rig.flt("lumtra.jog.velocity"), 150.00000223517418);
    rig.run(Report().msw(3).asw(3));
    EXPECT_EQ(directions(rig), "0000/0000");
    EXPECT_EQ(rig.flt("lumtra.jog.velocity"), 150.00000223517418);
}

// A direction pin is 1 only while a velocity-jog mode runs with the press flag set, for
// the axis selected now and the wheel's last direction.
TEST(DirectionPins, follow_axis_direction_and_mode_without_runaway) {
    // The steps share one Rig and run in order, so a step's result can depend on those before it.
    // The wheel going from 10 to 8 sets the direction to minus, and it stays minus while the wheel
    // rests at 8, which is why axis 3 later gets its minus pin. Going from 8 to 9 turns it back to
    // plus.
    struct Step {
        Report report;
        const char *expected;
    };
    const Step timeline[] = {
        {Report().msw(2).asw(1).press().wheel(10), "1000/0000"},
        {Report().msw(2).asw(2).press().wheel(10), "0100/0000"},     // selector turned
        {Report().msw(2).asw(2).press().wheel(8), "0000/0100"},      // wheel reversed
        {Report().msw(2).asw(0).press().wheel(8), "0000/0000"},      // no axis
        {Report().msw(3).asw(7).press().wheel(8), "0000/0001"},      // percentage jog
        {Report().msw(1).asw(7).press().wheel(8), "0000/0000"},      // hand-wheel mode
        {Report().msw(2).en().asw(3).press().wheel(9), "0010/0000"}, // slow jog
        {Report().ol().asw(3).press().wheel(9), "0000/0000"},        // offline
        {Report().msw(2).asw(3).press().wheel(9), "0010/0000"},
        {Report().msw(2).asw(3).wheel(9), "0000/0000"}, // released
    };
    Rig rig;
    // Sets the wheel position first, so that the 10 in the first step is no movement.
    rig.run(Report().wheel(10));
    for (const Step &step : timeline) {
        rig.run(step.report);
        EXPECT_EQ(directions(rig), step.expected) << "at " << &step - timeline;
    }
}

TEST(DirectionPins, keep_their_values_when_the_restore_fires_in_a_velocity_mode) {
    Rig rig;
    rig.run(Report().msw(2).asw(1).press());
    EXPECT_EQ(directions(rig), "1000/0000");
    // The start-up restore is still due and has been waiting for motion, so setting this makes it
    // fire at the next report. It runs in place of the mode's handler, which therefore does not
    // see that report's release.
    rig.bit("lumtra.is-moving") = 1;
    rig.run(Report().msw(2).asw(1)); // the restore fires: the release is seen a report later
    EXPECT_EQ(restore_fired, 1);
    EXPECT_EQ(directions(rig), "1000/0000");
    rig.run(Report().msw(2).asw(1));
    EXPECT_EQ(directions(rig), "0000/0000");
}

TEST(DirectionPins, clear_when_the_restore_fires_in_another_mode) {
    Rig rig;
    rig.run(Report().msw(2).asw(1).press());
    rig.bit("lumtra.is-moving") = 1;
    // The press is still set, so it is the change of mode that clears the pin. This has to happen
    // even in a report whose handler gives way to the restore, or the axis would keep its
    // direction in hand-wheel mode.
    rig.run(Report().msw(1).asw(1).press());
    EXPECT_EQ(restore_fired, 1);
    EXPECT_EQ(directions(rig), "0000/0000");
}
