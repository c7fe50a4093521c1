// Display number fields: what each field shows, which scratch text it uses, and that no
// value, however extreme, writes outside the display line and the scratch texts.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "control/overrides.h"
#include "control/settings.h"
#include "control/switches.h"
#include "control/wheel.h"
#include "display/fields.h"
#include "display/pages.h"
#include "frame/countdowns.h"
#include "frame/cycle_state.h"
#include "rig.h"

// Checks the display number fields by setting HAL floats and globals through a Rig, calling a
// field function directly and comparing bytes of out_buf. A field renders its value into a scratch
// text and copies a fixed number of characters from there to the line, so the tests look at both
// places. The first tests pin exact texts for chosen values; the later ones sweep extreme values
// over the fields and whole pages, comparing a byte snapshot taken before with one taken after.
// The last test runs the same pseudo-random session twice, with and without forced renders, and
// compares the lines.
static std::string axis_pin(int axis, const char *what) {
    return "lumtra.axis." + std::to_string(axis) + "." + what;
}

// These pins carry speed per second: 25.0 on axis 0 appears as 1500 per minute at 100 percent.
static std::string max_vel_pin(int axis) {
    return "axis_" + std::to_string(axis) + "_max_velocity";
}

// Takes exactly n bytes, zero bytes included, so a comparison also sees positions that were never
// written or lie behind a terminator.
static std::string shown(int at, int n) {
    return std::string(reinterpret_cast<const char *>(out_buf) + at, n);
}

TEST(FieldPosition, width_sets_the_decimals_shown) {
    struct Row {
        double pos;
        int dro_decimal;
        const char *shown;
    };
    // The text has four decimals padded to width 10, 9 or 8 for index 0, 1 or 2, and its first
    // eight characters are shown. So 1.2399 at index 0 becomes three blanks and +1.2399, cut to
    // +1.23: the cut drops digits without rounding. 1.23996 is rounded to 1.2400 first and so
    // shows +1.24. From four digits before the point the padding is used up and the index no
    // longer matters.
    const Row rows[] = {
        {1.2399, 0, "   +1.23"},   {1.2399, 1, "  +1.239"},   {1.2399, 2, " +1.2399"},
        {-12.5, 0, "  -12.50"},    {-12.5, 1, " -12.500"},    {-12.5, 2, "-12.5000"},
        {123.4567, 0, " +123.45"}, {123.4567, 1, "+123.456"}, {123.4567, 2, "+123.456"},
        {12.3456, 0, "  +12.34"},  {12.3456, 1, " +12.345"},  {12.3456, 2, "+12.3456"},
        {0.0, 2, " +0.0000"},      {-0.00001, 2, " -0.0000"}, {0.0, 0, "   +0.00"},
        {999.5, 0, " +999.50"},    {999.5, 1, "+999.500"},    {9999.0, 0, "+9999.00"},
        {9999.0, 1, "+9999.00"},   {9999.0, 2, "+9999.00"},   {10000.0, 0, "+10000.0"},
        {10000.0, 1, "+10000.0"},  {123456.7, 2, "+123456."}, {-1234567.0, 2, "-1234567"},
        {1.23996, 0, "   +1.24"},  {1.23996, 2, " +1.2400"},  {-0.5, 1, "  -0.500"},
    };
    for (const Row &row : rows) {
        Rig rig;
        rig.flt(axis_pin(2, "pos-relative")) = row.pos;
        DROdecimalInd = row.dro_decimal;
        position_field(8, 2);
        EXPECT_EQ(shown(8, 8), row.shown) << row.pos << " index " << row.dro_decimal;
    }
}

TEST(FieldPosition, reads_the_axis_asked_for) {
    // The four decimals expected below rest on the Rig starting with DROdecimalInd at 2; at index
    // 0 the first text would be three blanks and +0.25.
    Rig rig;
    for (int a = 0; a < 4; a++)
        rig.flt(axis_pin(a, "pos-relative")) = a + 0.25;
    const char *expected[4] = {" +0.2500", " +1.2500", " +2.2500", " +3.2500"};
    for (int a = 0; a < 4; a++) {
        position_field(8, a);
        EXPECT_EQ(shown(8, 8), expected[a]);
    }
}

TEST(FieldGoToZero, always_axis_0_with_four_decimals) {
    Rig rig;
    rig.flt(axis_pin(0, "pos-relative")) = 12.3456;
    for (int a = 1; a < 4; a++)
        rig.flt(axis_pin(a, "pos-relative")) = -7.0;
    ASW = 2; // the page's own selector position picks axis 1: the field ignores it
    // The decimals setting must not matter here either: all three indices give the same text.
    for (int ind = 0; ind < 3; ind++) {
        DROdecimalInd = ind;
        go_to_zero_field(8);
        EXPECT_EQ(shown(8, 8), "+12.3456") << "index " << ind;
    }
}

TEST(FieldStep, leading_zero_gives_way_to_a_blank_below_one) {
    struct Row {
        float increment;
        const char *shown;
    };
    // Four decimals are rendered and six characters shown, so 12.5 loses its last zero. For 0.001
    // the text 0.0010 is shown with a blank in place of its first character.
    const Row rows[] = {
        {0.001f, " .0010"},
        {0.0001f, " .0001"},
        {1.0f, "1.0000"},
        {0.9999f, " .9999"},
        {12.5f, "12.500"},
        {100.0f, "100.00"},
        // In single precision this is 1.0 itself.
        {0.99999999f, "1.0000"},
        // The blank follows the increment, not the text, which has rounded up to 1.0000.
        {0.99999f, " .0000"},
    };
    for (const Row &row : rows) {
        Rig rig;
        // Filling the table with 7.0 makes a field that reads the wrong index show 7.0000 instead
        // of the row's increment.
        for (int i = 0; i < STEP_SIZE_COUNT; i++)
            step_size[i] = 7.0f;
        step_size_ind = 4;
        step_size[4] = row.increment;
        step_field(2);
        EXPECT_EQ(shown(2, 6), row.shown) << row.increment;
        // The field starts at 2 and is six wide, so positions 0, 1 and 8 to 15 must still hold the
        // zero bytes the line began with.
        EXPECT_EQ(shown(0, 2), std::string(2, '\0'));
        EXPECT_EQ(shown(8, 8), std::string(8, '\0'));
    }
}

TEST(FieldStepSize, five_decimals_six_shown) {
    struct Row {
        float size;
        const char *shown;
    };
    // The sixth character cuts off the last rendered decimal: 0.001 becomes 0.00100 and shows
    // 0.0010, and 0.00001 shows as 0.0000.
    const Row rows[] = {{0.001f, "0.0010"}, {0.0001f, "0.0001"},  {1.0f, "1.0000"},
                        {12.5f, "12.500"},  {0.00001f, "0.0000"}, {250.0f, "250.00"}};
    for (const Row &row : rows) {
        Rig rig;
        step_size_ind = 8;
        step_size[8] = row.size;
        step_size_field(10);
        EXPECT_EQ(shown(10, 6), row.shown) << row.size;
    }
}

TEST(FieldPercentage, one_decimal_five_shown) {
    struct Row {
        float percent;
        const char *shown;
    };
    const Row rows[] = {{50.0f, " 50.0"}, {100.0f, "100.0"}, {5.0f, "  5.0"},
                        {1.0f, "  1.0"},  {50.5f, " 50.5"},  {33.33f, " 33.3"}};
    for (const Row &row : rows) {
        Rig rig;
        percentage_field(2, row.percent, xdro);
        EXPECT_EQ(shown(2, 5), row.shown) << row.percent;
        EXPECT_STREQ(xdro, row.shown);
        // The caller chooses the scratch; the one not passed in must stay empty, since a page
        // without an axis may show it later.
        EXPECT_EQ(c_percent_dro[0], '\0');
    }
}

TEST(FieldVelocity, percentage_of_the_axis_speed_per_minute) {
    struct Row {
        float percent;
        int axis;
        const char *shown;
    };
    // Percent of the speed times 60: 50 percent of 25.0 is 12.5 per second, shown as 750.0. At 100
    // percent the text is 1500.0, and the five shown characters end at the point.
    const Row rows[] = {
        {50.0f, 0, "750.0"},  {50.0f, 1, "300.0"}, {50.0f, 2, "150.0"}, {50.0f, 3, " 75.0"},
        {100.0f, 0, "1500."}, {1.0f, 3, "  1.5"},  {20.0f, 1, "120.0"},
    };
    for (const Row &row : rows) {
        Rig rig;
        const double vel[4] = {25.0, 10.0, 5.0, 2.5};
        for (int a = 0; a < 4; a++)
            rig.flt(max_vel_pin(a)) = vel[a];
        velocity_field(9, row.percent, row.axis);
        EXPECT_EQ(shown(9, 5), row.shown) << row.percent << " of axis " << row.axis;
        EXPECT_EQ(xdro[0], '\0');
    }
}

TEST(FieldVelocity, without_an_axis_shows_the_scratch_as_it_stands) {
    Rig rig;
    rig.flt(max_vel_pin(0)) = 25.0;
    // Leaves 42.0 in the scratch that velocity_field shares, so the call without an axis has a
    // known text to show.
    percentage_field(2, 42.0f, c_percent_dro);
    velocity_field(9, 50.0f, NO_AXIS);
    EXPECT_EQ(shown(9, 5), " 42.0");
    velocity_field(9, 50.0f, 0);
    EXPECT_EQ(shown(9, 5), "750.0");
    // With this speed a fresh render would read 60.0; the 750.0 expected below proves that nothing
    // is rendered without an axis.
    rig.flt(max_vel_pin(0)) = 1.0;
    velocity_field(1, 100.0f, NO_AXIS);
    EXPECT_EQ(shown(1, 5), "750.0");
}

TEST(FieldOverrides, factor_as_percent_and_max_velocity_per_minute) {
    struct Row {
        double factor;
        const char *override_shown;
        const char *max_velocity_shown;
    };
    // The same factor is multiplied by 100 for the override and by 60 for the velocity, so 0.5
    // gives 50.0 and 30.0. Four-digit results such as 1000.0 lose the decimal to the
    // five-character cut.
    const Row rows[] = {
        {1.0, "100.0", " 60.0"}, {0.5, " 50.0", " 30.0"},  {10.0, "1000.", "600.0"},
        {0.0, "  0.0", "  0.0"}, {50.0, "5000.", "3000."}, {-0.5, "-50.0", "-30.0"},
    };
    for (const Row &row : rows) {
        Rig rig;
        override_field(10, row.factor);
        EXPECT_EQ(shown(10, 5), row.override_shown) << row.factor;
        rig.flt("lumtra.max-velocity.value") = row.factor;
        max_velocity_field(9);
        EXPECT_EQ(shown(9, 5), row.max_velocity_shown) << row.factor;
    }
}

TEST(FieldDigits, setting_digits_follow_their_index) {
    Rig rig;
    const char digits[3] = {'2', '3', '4'};
    for (int ind = 0; ind < 3; ind++) {
        DROdecimalInd = ind;
        // Running the two indices in opposite directions makes a digit that follows the wrong
        // setting fail at the first and last step.
        VslowRateInd = 2 - ind;
        decimal_digit(15);
        slow_rate_digit(7);
        EXPECT_EQ(out_buf[15], digits[ind]);
        EXPECT_EQ(out_buf[7], digits[2 - ind]);
    }
}

// Pages without a selected axis show a scratch text again, so which field renders into
// which scratch decides what they show.
TEST(FieldScratch, each_field_renders_into_its_own_scratch) {
    struct Row {
        const char *what;
        void (*field)();
        const char *scratch_name;
        const char *text;
    };
    // These are the whole scratch texts, not the part shown: the step size keeps 0.00100 though
    // the line has room for six characters, and the step keeps its leading zero because the blank
    // is put into the line only.
    const Row rows[] = {
        {"position", [] { position_field(8, 0); }, "xdro", " +1.5000"},
        {"go to zero", [] { go_to_zero_field(8); }, "xdro", " +1.5000"},
        {"step", [] { step_field(2); }, "stepDro", "0.0010"},
        {"step size", [] { step_size_field(10); }, "xdro", "0.00100"},
        {"percentage", [] { percentage_field(2, 50.0f, c_percent_dro); }, "c_percent_dro", " 50.0"},
        {"velocity", [] { velocity_field(1, 50.0f, 0); }, "c_percent_dro", "750.0"},
        {"override", [] { override_field(10, 1.0); }, "xdro", "100.0"},
        {"max velocity", [] { max_velocity_field(9); }, "xdro", " 60.0"},
    };
    struct Named {
        const char *name;
        const char *scratch;
    };
    const Named scratches[] = {
        {"xdro", xdro}, {"c_percent_dro", c_percent_dro}, {"stepDro", stepDro}};
    for (const Row &row : rows) {
        Rig rig;
        rig.flt(axis_pin(0, "pos-relative")) = 1.5;
        rig.flt(max_vel_pin(0)) = 25.0;
        rig.flt("lumtra.max-velocity.value") = 1.0;
        step_size[step_size_ind] = 0.001f;
        row.field();
        for (const Named &s : scratches) {
            // The named scratch must hold the text, and the other two must still be zero over
            // their full size, not merely empty as strings.
            if (strcmp(s.name, row.scratch_name) == 0)
                EXPECT_STREQ(s.scratch, row.text) << row.what;
            else
                EXPECT_EQ(std::string(s.scratch, SCRATCH_SIZE), std::string(SCRATCH_SIZE, '\0'))
                    << row.what << " touched " << s.name;
        }
    }
}

TEST(FieldScratch, rendering_leaves_the_bytes_after_its_terminator) {
    Rig rig;
    // The last byte is left zero so the scratch stays terminated. Rendering 100.0 overwrites six
    // bytes with its terminator, and copy_scratch copies by count, so two Q bytes from behind the
    // terminator reach the line.
    memset(xdro, 'Q', SCRATCH_SIZE - 1);
    override_field(10, 1.0);
    EXPECT_EQ(std::string(xdro, SCRATCH_SIZE), std::string("100.0\0QQQQQQQQQQ\0", SCRATCH_SIZE));
    copy_scratch(8, xdro, 8);
    EXPECT_EQ(shown(8, 8), std::string("100.0\0QQ", 8));
}

TEST(FieldScratch, long_text_is_cut_at_the_capacity) {
    Rig rig;
    // The full text would have 21 digits before the point; the scratch keeps its capacity less one
    // for the terminator.
    rig.flt(axis_pin(0, "pos-relative")) = -1e20;
    position_field(8, 0);
    EXPECT_EQ(shown(8, 8), "-1000000");
    EXPECT_EQ(strlen(xdro), static_cast<size_t>(SCRATCH_SIZE - 1));
    EXPECT_STREQ(xdro, "-100000000000000");
}

TEST(FieldScratch, untouched_scratch_copies_zero_bytes) {
    Rig rig;
    // With the line full of x, a copied zero byte can be told from a position that was left alone,
    // such as 0, 6 and 7.
    memset(out_buf, 'x', DISPLAY_SIZE);
    copy_scratch(8, xdro, 8);
    copy_scratch(1, c_percent_dro, 5);
    EXPECT_EQ(shown(0, 16), std::string("x\0\0\0\0\0xx\0\0\0\0\0\0\0\0", 16));
}

// Values a HAL signal may carry when something upstream goes wrong.
static const double EXTREMES[] = {
    NAN,
    -NAN,
    INFINITY,
    -INFINITY,
    0.0,
    -0.0,
    1e300,
    -1e300,
    FLT_MAX,
    -FLT_MAX,
    FLT_MIN,
    -FLT_MIN,
    std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    DBL_MAX,
    -DBL_MAX,
    DBL_MIN,
    1e-300,
    99999.99995,
    -9999999.5,
    4294967296.0,
};

// A float holds what a double out of its range stands for, without undefined conversion.
static float narrow(double v) {
    if (v > FLT_MAX) return INFINITY;
    if (v < -FLT_MAX) return -INFINITY;
    // NaN fails both comparisons above and arrives here, where the conversion keeps it NaN. Values
    // too small for a float are in range and round towards zero or a denormal.
    return static_cast<float>(v);
}

// The bytes of everything a field may read but must not write.
static std::vector<uint8_t> untouchable(Rig &rig) {
    std::vector<uint8_t> b(out_buf + DISPLAY_SIZE, out_buf + OUT_REPORT_SIZE);
    auto add = [&b](const void *p, size_t n) {
        const uint8_t *q = static_cast<const uint8_t *>(p);
        b.insert(b.end(), q, q + n);
    };
    add(in_buf, sizeof in_buf);
    add(step_size, sizeof step_size);
    add(&c_percent, sizeof c_percent);
    add(&s_percent, sizeof s_percent);
    // cnt_9 is left out on purpose, because composing a page may restart it; the page sweep checks
    // it separately.
    const int32_t ints[] = {step_size_ind, DROdecimalInd, VslowRateInd, ASW,   MSW,
                            sec_cnt,       mode_pos,      cnt_3,        cnt_6, cnt_8};
    add(ints, sizeof ints);
    for (int a = 0; a < 4; a++) {
        // The doubles are compared as bytes, so a NaN pin equals its own snapshot; comparing them
        // as numbers would fail for an unchanged NaN.
        double v[2] = {rig.flt(axis_pin(a, "pos-relative")), rig.flt(max_vel_pin(a))};
        add(v, sizeof v);
    }
    return b;
}

static bool scratch_terminated() {
    const char *scratches[] = {xdro, c_percent_dro, stepDro};
    // The search is bounded by the scratch size, so a missing terminator is reported and not read
    // past.
    for (const char *s : scratches)
        if (!memchr(s, '\0', SCRATCH_SIZE)) return false;
    return true;
}

// The pendant is sent only text and the zero bytes of positions not yet written.
static bool line_printable() {
    for (int i = 0; i < DISPLAY_SIZE; i++)
        if (out_buf[i] != 0 && (out_buf[i] < 0x20 || out_buf[i] >= 0x7F)) return false;
    return true;
}

// Every field, as a page would ask for it at start position at.
using Field = void (*)(int at, int axis);
// The lambdas capture nothing and so convert to plain function pointers with one signature. The
// position entry skips NO_AXIS, while the velocity entry passes it on, because that field defines
// what to show without an axis.
static const Field FIELDS[] = {
    [](int at, int axis) {
        if (axis != NO_AXIS) position_field(at, axis);
    },
    [](int at, int) { go_to_zero_field(at); },
    [](int at, int) { step_field(at); },
    [](int at, int) { step_size_field(at); },
    [](int at, int) { percentage_field(at, c_percent, c_percent_dro); },
    [](int at, int) { percentage_field(at, s_percent, xdro); },
    [](int at, int axis) { velocity_field(at, s_percent, axis); },
    [](int at, int) { override_field(at, *hal_pins->feed_override_value); },
    [](int at, int) { max_velocity_field(at); },
    [](int at, int) { decimal_digit(at); },
    [](int at, int) { slow_rate_digit(at); },
};

// Each test gets its own Rig, but within a test the values follow one another on the same Rig, so
// scratch texts from the previous value are still there when the next one is set.
class FieldExtremes : public ::testing::Test {
  protected:
    void set_all(double v) {
        for (int a = 0; a < 4; a++) {
            rig.flt(axis_pin(a, "pos-relative")) = v;
            rig.flt(max_vel_pin(a)) = v;
        }
        for (const char *pin : {"lumtra.feed-override.value", "lumtra.spindle-override.value",
                                "lumtra.rapid-override.value", "lumtra.max-velocity.value"})
            rig.flt(pin) = v;
        for (float &s : step_size)
            s = narrow(v);
        c_percent = s_percent = narrow(v);
        // These bytes differ from zero, blanks and digits, so text or padding that runs over the
        // end of the line changes the snapshot that untouchable takes.
        const uint8_t guard[4] = {0x5A, 0xA5, 0x3C, 0xC3};
        memcpy(out_buf + DISPLAY_SIZE, guard, sizeof guard);
    }
    Rig rig;
};

TEST_F(FieldExtremes, every_field_at_every_start_stays_inside_line_and_scratch) {
    for (double v : EXTREMES) {
        set_all(v);
        for (int ind = 0; ind < 3; ind++) {
            DROdecimalInd = VslowRateInd = ind;
            step_size_ind = ind * 4;
            // Taken after the indices are set, since they are part of the snapshot.
            const std::vector<uint8_t> before = untouchable(rig);
            // Counts up from NO_AXIS into the four real axes, which works only while NO_AXIS lies
            // directly below 0.
            for (int axis = NO_AXIS; axis < 4; axis++) {
                for (Field field : FIELDS) {
                    // Starts near the end leave less room than the field is wide, for example one
                    // position at the last start, so the copy has to stop at the line's end.
                    for (int at = 0; at < DISPLAY_SIZE; at++) {
                        field(at, axis);
                        ASSERT_EQ(untouchable(rig), before) << v << " at " << at;
                        ASSERT_TRUE(scratch_terminated()) << v << " at " << at;
                        ASSERT_TRUE(line_printable()) << v << " at " << at;
                    }
                }
            }
        }
    }
}

// compose_display for every mode and state with extreme values: only the line, cnt_9 and
// the scratch texts may change.
TEST_F(FieldExtremes, every_page_stays_inside_line_and_scratch) {
    const int selectors[] = {0, 1, 2, 3, 7, 15};
    for (double v : EXTREMES) {
        set_all(v);
        for (int mode = 0; mode <= 22; mode++) {
            for (int asw : selectors) {
                // One counter stands for several states at once: its low bit drives the blink
                // clock and the wheel step, 0 to 3 run with cnt_9 expired and 4 to 7 with it
                // counting, 6 adds the e-stop in mode 0 and 7 switches the machine off.
                for (int phase = 0; phase < 8; phase++) {
                    mode_pos = mode;
                    ASW = asw;
                    sec_cnt = phase;
                    halfSec = phase & 1;
                    OL = mode >= MODE_OFFLINE;
                    EN = mode >= MODE_DRO_DECIMAL_SET;
                    DROdecimalInd = VslowRateInd = phase % 3;
                    step_size_ind = phase;
                    cnt_9 = phase < 4 ? 0 : 5;
                    *hal_pins->machine_ison = phase != 7;
                    *hal_pins->estop_is_activated = phase == 6 && mode == 0;
                    mpg_step = phase % 2;
                    const std::vector<uint8_t> before = untouchable(rig);
                    compose_display();
                    ASSERT_EQ(untouchable(rig), before) << v << " mode " << mode << " asw " << asw;
                    // Composing may leave the hold counter as set above or restart it at its full
                    // length; any other value fails.
                    ASSERT_TRUE(cnt_9 == (phase < 4 ? 0 : 5) || cnt_9 == PERCENT_HOLD_REPORTS);
                    ASSERT_TRUE(scratch_terminated()) << v << " mode " << mode;
                    ASSERT_TRUE(line_printable()) << v << " mode " << mode;
                }
            }
        }
    }
}

// A render left out because its scratch already holds the text must show what a fresh
// render would. Two runs of the same random reports and pin values, one with every render
// made afresh, show the same line after every report.
static std::vector<std::string> lines_of_random_session(bool fresh_renders) {
    Rig rig;
    const double values[] = {0.0, -0.0, 12.3456, -7.25, 0.5, 1e9, NAN, 0.00005, 99.95};
    const int modes[] = {1, 2, 3, 4, 5, 6};
    // A fixed seed gives both runs the same draws. The fresh_renders branch must not call next, or
    // the two sessions would drift apart.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of a generator with a power-of-two modulus repeat after few steps, so
        // they are dropped before the remainder is taken.
        return (seed >> 8) % n;
    };
    rig.bit("lumtra.machine.ison") = 1;
    std::vector<std::string> lines;
    uint8_t wheel = 0;
    int msw = 1, asw = 1;
    for (int n = 0; n < 20000; n++) {
        if (next(4) == 0) {
            rig.flt(axis_pin(next(4), "pos-relative")) = values[next(9)];
            rig.flt(max_vel_pin(next(4))) = values[next(9)];
            rig.flt("lumtra.feed-override.value") = values[next(9)];
            rig.flt("lumtra.max-velocity.value") = values[next(9)];
            rig.flt("stepsize-" + std::to_string(1 + next(9))) = values[next(9)];
        }
        // Selectors held for a while, the wheel turned now and then, the clock running.
        if (next(50) == 0) msw = modes[next(6)];
        if (next(50) == 0) asw = static_cast<int>(next(8));
        // Moves the wheel by -2 to +2 and wraps like a byte: from 0, a draw of 0 gives 254.
        if (next(3) == 0) wheel = static_cast<uint8_t>(wheel + next(5) - 2);
        Report r = Report().msw(msw).asw(asw).wheel(wheel).half((n / 5) % 2);
        if (next(40) == 0) r.en();
        if (next(200) == 0) r.ol();
        // Called before the report, so no render within it can be left out on account of a text
        // kept from an earlier one.
        if (fresh_renders) forget_rendered();
        rig.run(r);
        lines.push_back(rig.line());
    }
    return lines;
}

TEST(FieldRenders, a_render_left_out_shows_what_a_fresh_one_would) {
    const std::vector<std::string> kept = lines_of_random_session(false);
    const std::vector<std::string> fresh = lines_of_random_session(true);
    ASSERT_EQ(kept.size(), fresh.size());
    // Counts changes from line to line, because two sessions stuck on one unchanging page would
    // agree without testing anything.
    int differing_lines = 0;
    for (size_t i = 1; i < kept.size(); i++)
        if (kept[i] != kept[i - 1]) differing_lines++;
    EXPECT_GT(differing_lines, 1000); // the session shows many pages and numbers
    for (size_t i = 0; i < kept.size(); i++)
        ASSERT_EQ(kept[i], fresh[i]) << "report " << i;
}
