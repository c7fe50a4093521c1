// The pin table, the step-size refresh, the countdowns, the start-up copy and the counter.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "frame/countdowns.h"
#include "frame/cycle_state.h"
#include "rig.h"

// Pins down exact table positions, report numbers and float roundings of the frame steps. The two
// table tests read pin_specs directly and need no rig; the countdown test calls countdown_step()
// by itself; the others set pins, run whole report cycles and read back pins, out_buf or
// step_sizes(). Constructing a Rig resets the shared module state, so report numbers count from
// that rig's first report.
TEST(PinTable, has_the_81_pins_then_is_connected_heartbeat_and_estop_button) {
    int floats = 0, bits = 0, s32s = 0, ins = 0, outs = 0, unprefixed = 0;
    std::set<std::string> names;
    std::set<size_t> offsets;
    for (int i = 0; i < 81; i++) {
        const PinSpec &p = pin_specs[i];
        floats += p.type == PIN_FLOAT;
        bits += p.type == PIN_BIT;
        s32s += p.type == PIN_S32;
        ins += p.dir == HAL_IN;
        outs += p.dir == HAL_OUT;
        // rfind with position 0 can match only at the start of the name, so any other result
        // counts the name as unprefixed.
        unprefixed += std::string(p.name).rfind("lumtra.", 0) != 0;
        names.insert(p.name);
        offsets.insert(p.offset);
    }
    EXPECT_EQ(floats, 29);
    EXPECT_EQ(bits, 47);
    EXPECT_EQ(s32s, 5);
    EXPECT_EQ(ins, 29);
    EXPECT_EQ(outs, 52);
    // The nine stepsize pins and the four axis_N_max_velocity pins: 9 + 4 = 13.
    EXPECT_EQ(unprefixed, 13);
    // A set drops duplicates, so 81 entries mean that no name and, below, no record slot is used
    // twice. Rig::index() returns the first match, so a repeated name would hide the later pin.
    EXPECT_EQ(names.size(), 81u);
    EXPECT_EQ(offsets.size(), 81u);
    EXPECT_STREQ(pin_specs[81].name, "lumtra.is-connected");
    EXPECT_EQ(pin_specs[81].dir, HAL_OUT);
    EXPECT_EQ(pin_specs[81].type, PIN_BIT);
    EXPECT_STREQ(pin_specs[82].name, "lumtra.heartbeat");
    EXPECT_EQ(pin_specs[82].dir, HAL_OUT);
    EXPECT_EQ(pin_specs[82].type, PIN_U32);
    EXPECT_STREQ(pin_specs[83].name, "lumtra.estop.button");
    EXPECT_EQ(pin_specs[83].dir, HAL_OUT);
    EXPECT_EQ(pin_specs[83].type, PIN_BIT);
    EXPECT_EQ(PIN_COUNT, 84);
    // A slot holds a pointer, so its offset plus the pointer's size must still lie inside the
    // record.
    for (const PinSpec &p : pin_specs)
        EXPECT_LE(p.offset + sizeof(void *), sizeof(LumtraPins)) << p.name;
}

// Creation order groups pins by function; these positions are where it differs from
// the record's order.
TEST(PinTable, creation_order_groups_by_function) {
    struct Row {
        // Counted from one: row 1 is pin_specs[0] and row 81 is pin_specs[80], the last one before
        // is-connected.
        int created;
        const char *name;
    };
    const Row rows[] = {
        {1, "lumtra.axis.0.pos-relative"},
        {13, "lumtra.feed-override.count.enable"},
        {15, "lumtra.jog-scale"},
        {19, "lumtra.rapid-override.count.enable"},
        {20, "lumtra.max-velocity.count.enable"},
        {25, "lumtra.jog.0.plus"},
        {26, "lumtra.jog.0.minus"},
        {32, "lumtra.jog.3.minus"},
        {33, "lumtra.estop.is-activated"},
        {36, "lumtra.machine.ison"},
        {39, "lumtra.zero-x"},
        {44, "lumtra.program.is-idle"},
        {47, "lumtra.program.pause"},
        {54, "lumtra.feed-direct"},
        {55, "lumtra.is-moving"},
        {56, "lumtra.jog.increment"},
        {57, "lumtra.jog.0.increment.minus"},
        {58, "lumtra.jog.0.increment.plus"},
        {65, "stepsize-1"},
        {73, "stepsize-9"},
        {74, "axis_0_max_velocity"},
        {77, "axis_3_max_velocity"},
        {78, "lumtra.ini.0.max.vel"},
        {81, "lumtra.ini.3.max.vel"},
    };
    for (const Row &r : rows)
        EXPECT_STREQ(pin_specs[r.created - 1].name, r.name);
}

TEST(StepSizeRefresh, takes_each_pin_in_single_precision_every_report) {
    Rig rig;
    rig.flt("stepsize-3") = 0.1;
    rig.run(Report());
    // 0.1 has no exact binary form, so 0.1f and the double 0.1 differ; the comparison holds only
    // if the value was rounded to float.
    EXPECT_EQ(step_sizes()[2], 0.1f);
    rig.flt("stepsize-3") = 2.5;
    rig.flt("stepsize-9") = 1e-3;
    rig.run(Report());
    EXPECT_EQ(step_sizes()[2], 2.5f);
    EXPECT_EQ(step_sizes()[8], 0.001f);
}

// The table is converted when a report first reads it: a report that does not read it
// (an override page, the wheel still) leaves the change to the next one that does, and
// every report that reads it takes the pins afresh.
TEST(StepSizeRefresh, a_changed_pin_reaches_the_next_report_that_reads_the_table) {
    Rig rig;
    rig.flt("stepsize-2") = 0.5;
    rig.run(Report().msw(1).asw(1).wheel(10)); // the counter's start value
    // The step from 10 to 11 makes this report read the table; 0.5 and 0.25 are exact in float, so
    // they compare equal as they stand.
    rig.run(Report().msw(1).asw(1).wheel(11));
    EXPECT_EQ(rig.flt("lumtra.jog-scale"), 0.5);
    rig.flt("stepsize-2") = 0.25;
    // The counter stays at 11, so the wheel is still in these three reports and jog-scale keeps
    // the old 0.5.
    rig.run(Report().msw(4).asw(1).wheel(11), 3);
    EXPECT_EQ(rig.flt("lumtra.jog-scale"), 0.5);
    rig.run(Report().msw(1).asw(1).wheel(12));
    EXPECT_EQ(rig.flt("lumtra.jog-scale"), 0.25);
    rig.flt("stepsize-2") = 0.1;
    rig.run(Report().msw(1).asw(1).wheel(13));
    // The pin is a double but the value has passed through the float table, so it is 0.1f widened
    // and not 0.1.
    EXPECT_EQ(rig.flt("lumtra.jog-scale"), static_cast<double>(0.1f));
}

TEST(Countdowns, stop_at_zero_and_run_out_after_n_reports) {
    Rig rig;
    // Set after the rig's reset, which would otherwise be free to overwrite it.
    cnt_8 = 100;
    for (int k = 1; k < 100; k++) {
        countdown_step();
        ASSERT_EQ(cnt_8, 100 - k);
    }
    countdown_step();
    EXPECT_EQ(cnt_8, 0);
    // One step more than the count: it must stay at 0 and not go on to -1.
    countdown_step();
    EXPECT_EQ(cnt_8, 0);
    EXPECT_EQ(cnt_3, 0);
    EXPECT_EQ(cnt_9, 0);
}

TEST(StartupCopy, runs_once_in_report_1999) {
    Rig rig;
    for (int axis = 0; axis < 4; axis++)
        rig.flt("axis_" + std::to_string(axis) + "_max_velocity") = 10.0 + axis;
    // One report short of the copy, so the targets still hold the zeros the rig gave them.
    rig.run(Report(), 1998);
    EXPECT_EQ(rig.flt("lumtra.ini.0.max.vel"), 0.0);
    EXPECT_EQ(rig.bit("lumtra.machine.ison"), 0);
    rig.run(Report());
    for (int axis = 0; axis < 4; axis++)
        EXPECT_EQ(rig.flt("lumtra.ini." + std::to_string(axis) + ".max.vel"), 10.0 + axis);
    EXPECT_EQ(rig.bit("lumtra.machine.ison"), 1);
    // Both a source and a result are changed after the copy. With the old values left in place, a
    // second copy would write the same numbers and go unnoticed.
    rig.flt("axis_0_max_velocity") = 99.0;
    rig.bit("lumtra.machine.ison") = 0;
    rig.run(Report(), 5);
    EXPECT_EQ(rig.flt("lumtra.ini.0.max.vel"), 10.0);
    EXPECT_EQ(rig.bit("lumtra.machine.ison"), 0);
}

TEST(CounterStamp, counts_in_byte_17_and_keeps_16_18_19_zero) {
    Rig rig;
    // 600 reports take the byte counter past its wrap twice: report 255 carries 255, report 256
    // carries 0 and report 599 carries 87.
    for (int report = 0; report < 600; report++) {
        // The selectors repeat after 8 and 7 reports, which share no factor, so every pair of
        // these positions comes up within 56 reports.
        rig.run(Report().wheel(report * 7).asw(report % 8).msw(report % 7).half(report & 1));
        ASSERT_EQ(out_buf[17], report % 256) << "report " << report;
        ASSERT_EQ(out_buf[16], 0);
        ASSERT_EQ(out_buf[18], 0);
        ASSERT_EQ(out_buf[19], 0);
    }
}

TEST(StepSizeRefresh, values_beyond_float_range_round_to_infinity) {
    Rig rig;
    // 0x1.ffffffp127 lies halfway between FLT_MAX and 2 to the power 128. Anything below it rounds
    // down to FLT_MAX, and the factor moves the value only just below.
    const double just_below = 0x1.ffffffp127 * (1 - 1e-16); // still rounds to FLT_MAX
    rig.flt("stepsize-1") = 1e300;
    rig.flt("stepsize-2") = -1e300;
    rig.flt("stepsize-3") = just_below;
    // The exact halfway value: rounding to nearest, ties to even, goes up here, past the largest
    // float, and so gives infinity.
    rig.flt("stepsize-4") = 0x1.ffffffp127;
    rig.run(Report());
    EXPECT_EQ(step_sizes()[0], HUGE_VALF);
    EXPECT_EQ(step_sizes()[1], -HUGE_VALF);
    EXPECT_EQ(step_sizes()[2], FLT_MAX);
    EXPECT_EQ(step_sizes()[3], HUGE_VALF);
}

// Each value on its own among ordinary step sizes: the other entries keep their own
// rounding whichever value stands beside them.
TEST(StepSizeRefresh, one_extreme_value_leaves_the_others_rounded_as_ever) {
    struct Row {
        double value;
        float expected;
    };
    const Row rows[] = {
        {0x1.ffffffp127 * (1 - 1e-16), FLT_MAX},
        {-0x1.ffffffp127 * (1 - 1e-16), -FLT_MAX},
        {0x1.ffffffp127, HUGE_VALF},
        {-1e300, -HUGE_VALF},
        {HUGE_VAL, HUGE_VALF},
        {0.1, 0.1f},
        {-0.0, -0.0f},
    };
    for (const Row &row : rows) {
        // Seven rows at nine positions make 63 cases, each with a fresh rig, so an error tied to
        // one position or left over from an earlier value shows up.
        for (int at = 0; at < 9; at++) {
            Rig rig;
            for (int i = 0; i < 9; i++)
                rig.flt("stepsize-" + std::to_string(i + 1)) =
                    i == at ? row.value : 0.001 * (i + 1);
            rig.run(Report());
            for (int i = 0; i < 9; i++) {
                // The neighbours are small and mostly inexact, such as 0.003 for entry 2, so a
                // rounding different from a plain cast to float would show.
                float want = i == at ? row.expected : static_cast<float>(0.001 * (i + 1));
                ASSERT_EQ(step_sizes()[i], want) << row.value << " at " << at << ", entry " << i;
                // -0.0f compares equal to 0.0f, so only the sign bit tells whether the -0.0 row
                // kept its sign.
                ASSERT_EQ(std::signbit(step_sizes()[i]), std::signbit(want)) << row.value;
            }
        }
    }
    Rig rig;
    rig.flt("stepsize-5") = NAN;
    rig.flt("stepsize-6") = 1e300;
    rig.run(Report());
    // NaN is unequal even to itself, so ASSERT_EQ could not check it; this is why it stands
    // outside the rows.
    EXPECT_TRUE(std::isnan(step_sizes()[4]));
    EXPECT_EQ(step_sizes()[5], HUGE_VALF);
    // Only the overflowing neighbour becomes ordinary again: its entry must leave infinity for 2
    // while the NaN beside it stays.
    rig.flt("stepsize-6") = 2.0;
    rig.run(Report());
    EXPECT_TRUE(std::isnan(step_sizes()[4]));
    EXPECT_EQ(step_sizes()[5], 2.0f);
}
