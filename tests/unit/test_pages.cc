// Display pages: which page the pendant shows, every character of it, blinking,
// half-second alternation, the percentage hold and what stays on the line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "control/overrides.h"
#include "control/settings.h"
#include "control/switches.h"
#include "frame/countdowns.h"
#include "rig.h"

// '~' stands for a zero byte: a position that nothing has written yet.
static std::string line_of(const char *text) {
    // The copy ends at the first zero byte of the literal, so a real zero in the expected text
    // would cut it short; '~' is replaced only after the copy.
    std::string s(text);
    for (char &c : s)
        if (c == '~') c = '\0';
    return s;
}

// A machine that is on, four axes with distinct positions and speeds, and the pendant's
// clock bit under the test's control: every tick flips it, so sec_cnt advances by one.
class Pendant {
  public:
    // The values differ between axes, so a page that reads the wrong axis shows the wrong text.
    // stepsize-2 is set because it is the step size in use unless a test changes step_size_ind.
    Pendant() {
        rig.bit("lumtra.machine.ison") = 1;
        const double pos[4] = {12.3456, -0.5, 250.125, -1234.5};
        const double vel[4] = {25.0, 10.0, 5.0, 2.5};
        for (int a = 0; a < 4; a++) {
            rig.flt("lumtra.axis." + std::to_string(a) + ".pos-relative") = pos[a];
            rig.flt("axis_" + std::to_string(a) + "_max_velocity") = vel[a];
        }
        rig.flt("stepsize-2") = 0.001;
    }
    // Runs the report with the clock bit as it stands, so sec_cnt does not move. Before the first
    // tick the bit is low.
    std::string hold(Report r) {
        rig.run(r.half(half_));
        return rig.line();
    }
    // Flips the clock bit before the report, so the first tick is a high phase with sec_cnt 1.
    std::string tick(Report r) {
        half_ = !half_;
        return hold(r);
    }
    Rig rig;

  private:
    // Starts low, which is why a hold on a new Pendant shows the text of the low phase.
    bool half_ = false;
};

static const std::string BLANKS(16, ' ');
// The contents of a line that no page has written. It is built by count, because a string made
// from a literal would end at its first zero byte.
static const std::string ZEROS(16, '\0');

TEST(PagePrecedence, estop_power_machine_off_offline_in_that_order) {
    struct Row {
        const char *what;
        bool estop, ison;
        Report report;
        const char *clock_high, *clock_low;
    };
    const char *ESTOP = " E-STOP  E-STOP ";
    // Only the last three characters blink; "Machine Power" stays in both phases.
    const char *OFF_1 = "Machine PowerOFF", *OFF_0 = "Machine Power   ";
    const Row rows[] = {
        {"e-stop over jogging", true, true, Report().msw(1).asw(1), ESTOP, "                "},
        {"e-stop over machine power", true, false, Report().msw(6).asw(1), ESTOP,
         "                "},
        {"e-stop over machine off", true, false, Report().msw(4), ESTOP, "                "},
        {"e-stop over offline", true, true, Report().ol(), ESTOP, "                "},
        {"e-stop over program", true, true, Report().asw(4), ESTOP, "                "},
        {"e-stop with no mode yet", true, true, Report(), ESTOP, "                "},
        {"power page while off", false, false, Report().msw(6).asw(1), "Machine ON      ",
         "Machine ON?     "},
        {"power page while on", false, true, Report().msw(6).asw(1), "Machine OFF     ",
         "Machine OFF?    "},
        {"off, jogging", false, false, Report().msw(1).asw(1), OFF_1, OFF_0},
        {"off, offline", false, false, Report().ol(), OFF_1, OFF_0},
        {"off, decimals", false, false, Report().ol().en(), OFF_1, OFF_0},
        {"off, program", false, false, Report().asw(4), OFF_1, OFF_0},
        {"off, no mode yet", false, false, Report(), OFF_1, OFF_0},
        {"offline", false, true, Report().ol(), "Offline         ", "Offline         "},
        {"offline over selectors", false, true, Report().ol().asw(4).msw(1), "Offline         ",
         "Offline         "},
        {"offline with EN: decimals", false, true, Report().ol().en(), "DRO Decimal    4",
         "DRO Decimal    4"},
    };
    for (const Row &row : rows) {
        // A new Pendant for each row keeps text left by one page from passing as the output of the
        // next.
        Pendant p;
        p.rig.bit("lumtra.estop.is-activated") = row.estop;
        p.rig.bit("lumtra.machine.ison") = row.ison;
        // Low, high and low again: the third look shows that the low text comes back after a flip.
        EXPECT_EQ(p.hold(row.report), row.clock_low) << row.what;
        EXPECT_EQ(p.tick(row.report), row.clock_high) << row.what;
        EXPECT_EQ(p.tick(row.report), row.clock_low) << row.what;
    }
}

TEST(PageNothingWritten, no_mode_yet_leaves_sixteen_zero_bytes) {
    const Report reports[] = {Report(), Report().msw(7).asw(1), Report().msw(6).asw(0),
                              Report().msw(15).asw(8), Report().msw(3).en().dclick()};
    // All reports share this Pendant, so one that set a mode or wrote a character would spoil the
    // checks after it. Two ticks per report cover both clock phases.
    Pendant p;
    for (const Report &r : reports) {
        EXPECT_EQ(p.tick(r), ZEROS);
        EXPECT_EQ(p.tick(r), ZEROS);
    }
    EXPECT_EQ(mode_pos, 0);
}

TEST(PageNothingWritten, offline_double_click_keeps_the_decimals_page) {
    Pendant p;
    EXPECT_EQ(p.tick(Report().ol().en()), "DRO Decimal    4");
    DROdecimalInd = 0; // a page that wrote again would show the new digit
    EXPECT_EQ(p.tick(Report().ol().en().dclick()), "DRO Decimal    4");
    EXPECT_EQ(p.tick(Report().ol().en().dclick()), "DRO Decimal    4");
    // The mode did change on the double click; only the line was left alone.
    EXPECT_EQ(mode_pos, MODE_OFFLINE_DCLICK);
    // The digit shown is the index plus 2, so index 0 reads 2, where the starting index reads 4.
    EXPECT_EQ(p.tick(Report().ol().en()), "DRO Decimal    2");
}

TEST(PageNothingWritten, offline_mode_without_the_offline_flag_writes_nothing) {
    struct Row {
        const char *what;
        bool estop, ison;
        const char *kept;
    };
    const Row rows[] = {
        {"after the e-stop page", true, true, " E-STOP  E-STOP "},
        {"after the machine-off page", false, false, "Machine PowerOFF"},
    };
    for (const Row &row : rows) {
        Pendant p;
        p.rig.bit("lumtra.estop.is-activated") = row.estop;
        p.rig.bit("lumtra.machine.ison") = row.ison;
        // The first tick is a high phase, so the line kept afterwards is the visible text and not
        // the blanked one.
        EXPECT_EQ(p.tick(Report().ol()), row.kept) << row.what;
        p.rig.bit("lumtra.estop.is-activated") = 0;
        p.rig.bit("lumtra.machine.ison") = 1;
        // With e-stop released and the machine on, neither page claims the line. These reports
        // select no new mode, so the offline mode remains, but without its flag nothing is drawn.
        EXPECT_EQ(p.tick(Report()), row.kept) << row.what;
        EXPECT_EQ(p.tick(Report().msw(6)), row.kept) << row.what;
        EXPECT_EQ(mode_pos, MODE_OFFLINE) << row.what;
    }
}

TEST(PageNothingWritten, program_page_without_a_program_state) {
    // Idle, paused and running all start at 0, a combination for which the program page has no
    // text, so the jog line stays.
    Pendant p;
    const std::string jog = p.tick(Report().msw(2).asw(1));
    ASSERT_EQ(jog, "X    Vel+12.3456");
    EXPECT_EQ(p.tick(Report().asw(4)), jog);
    EXPECT_EQ(p.tick(Report().asw(4)), jog);
    p.rig.bit("lumtra.program.is-running") = 1;
    // The fourth tick is a low phase, so the question mark is on show.
    EXPECT_EQ(p.tick(Report().asw(4)), "PROGRAM PAUSE?  ");
}

TEST(PageCommands, questions_blink_while_the_clock_is_low) {
    struct Row {
        Report report;
        bool idle, paused, running, spindle_on;
        const char *clock_low, *clock_high;
    };
    // The program report also has the mode selector at 1, which would be hand-wheel jogging; the
    // program page takes precedence over it.
    const Report program = Report().asw(4).msw(1), stop = Report().asw(5),
                 spindle = Report().asw(6);
    // When several state pins are 1, idle goes before paused and paused before running. The stop
    // page drops its question mark while the program is idle, as there is nothing to stop.
    const Row rows[] = {
        {program, 1, 0, 0, 0, "PROGRAM START?  ", "PROGRAM START   "},
        {program, 0, 1, 0, 0, "PROGRAM RESUME? ", "PROGRAM RESUME  "},
        {program, 0, 0, 1, 0, "PROGRAM PAUSE?  ", "PROGRAM PAUSE   "},
        {program, 1, 1, 1, 0, "PROGRAM START?  ", "PROGRAM START   "},
        {program, 0, 1, 1, 0, "PROGRAM RESUME? ", "PROGRAM RESUME  "},
        {stop, 0, 0, 1, 0, "PROGRAM STOP?   ", "PROGRAM STOP    "},
        {stop, 0, 0, 0, 0, "PROGRAM STOP?   ", "PROGRAM STOP    "},
        {stop, 1, 0, 0, 0, "PROGRAM STOP    ", "PROGRAM STOP    "},
        {spindle, 0, 0, 0, 1, "SPINDLE STOP?   ", "SPINDLE STOP    "},
        {spindle, 0, 0, 0, 0, "SPINDLE START?  ", "SPINDLE START   "},
    };
    for (const Row &row : rows) {
        Pendant p;
        p.rig.bit("lumtra.program.is-idle") = row.idle;
        p.rig.bit("lumtra.program.is-paused") = row.paused;
        p.rig.bit("lumtra.program.is-running") = row.running;
        p.rig.bit("lumtra.spindle.is-on") = row.spindle_on;
        EXPECT_EQ(p.hold(row.report), row.clock_low) << row.clock_low;
        EXPECT_EQ(p.tick(row.report), row.clock_high) << row.clock_low;
        EXPECT_EQ(p.tick(row.report), row.clock_low) << row.clock_low;
    }
}

TEST(PageFields, each_page_shows_its_own_value) {
    struct Row {
        Report report;
        void (*setup)(Rig &);
        const char *line;
    };
    // Overrides are shown times 100 and the maximum velocity times 60, so 0.5 reads 50.0% and 1.0
    // reads 60.0/M. The number is cut to its field: 1000.0 loses its last digit and reads 1000.
    // with the percent sign straight after. GoToZero shows four decimals even with DROdecimalInd
    // at 0.
    const Row rows[] = {
        {Report().msw(4), [](Rig &) {}, "Feed OR   100.0%"},
        {Report().msw(4), [](Rig &r) { r.flt("lumtra.feed-override.value") = 0.5; },
         "Feed OR    50.0%"},
        {Report().msw(4).en(), [](Rig &) {}, "SpinleOR  120.0%"},
        {Report().msw(6).asw(3), [](Rig &) {}, "Rapid OR   25.0%"},
        {Report().msw(6).asw(3), [](Rig &r) { r.flt("lumtra.rapid-override.value") = 10.0; },
         "Rapid OR  1000.%"},
        {Report().msw(6).asw(7), [](Rig &) {}, "Max  Vel  60.0/M"},
        {Report().msw(6).asw(7), [](Rig &r) { r.flt("lumtra.max-velocity.value") = 20.0; },
         "Max  Vel 1200./M"},
        {Report().msw(1).en(), [](Rig &) {}, "StepSize  0.0010"},
        {Report().msw(1).en(), [](Rig &r) { r.flt("stepsize-2") = 12.5; }, "StepSize  12.500"},
        {Report().msw(1).en(), [](Rig &) { step_size_ind = 8; }, "StepSize  1.0000"},
        {Report().msw(6).asw(2), [](Rig &) { DROdecimalInd = 0; }, "GoToZero -3.5000"},
        {Report().msw(6).asw(2), [](Rig &r) { r.flt("lumtra.axis.0.pos-relative") = 1.2399; },
         "GoToZero +1.2399"},
        {Report().ol().en(), [](Rig &) { DROdecimalInd = 0; }, "DRO Decimal    2"},
        {Report().ol().en(), [](Rig &) { DROdecimalInd = 1; }, "DRO Decimal    3"},
        {Report().msw(2).en().dclick(), [](Rig &) { VslowRateInd = 0; }, "Vel SlowRate   2"},
        {Report().msw(2).en().dclick(), [](Rig &) {}, "Vel SlowRate   3"},
        {Report().msw(2).en().dclick(), [](Rig &) { VslowRateInd = 2; }, "Vel SlowRate   4"},
    };
    for (const Row &row : rows) {
        Pendant p;
        p.rig.flt("lumtra.feed-override.value") = 1.0;
        p.rig.flt("lumtra.spindle-override.value") = 1.2;
        p.rig.flt("lumtra.rapid-override.value") = 0.25;
        p.rig.flt("lumtra.max-velocity.value") = 1.0;
        p.rig.flt("lumtra.axis.0.pos-relative") = -3.5;
        p.rig.flt("stepsize-9") = 1.0;
        // The setup runs after the defaults, so a row can replace one of them and leave the rest.
        row.setup(p.rig);
        // The same text is expected in both clock phases, since these pages do not blink.
        EXPECT_EQ(p.hold(row.report), row.line);
        EXPECT_EQ(p.tick(row.report), row.line);
    }
}

// The line at sec_cnt 0, 1, ..., 7; the clock bit is high at the odd counts.
struct JogPhases {
    const char *what;
    Report report;
    const char *by_sec_cnt[8];
};

TEST(PageJog, left_half_alternates_by_half_second_count) {
    // The axis letter shows at odd counts only. With a maximum of 25, 33 percent gives 25 * 60 *
    // 0.33 = 495.0 and 20 percent gives 300.0. The hand-wheel page shows the step size at counts 1
    // to 4, the percentage at 5 and 6, and the velocity at 7 and 0; the percentage page changes to
    // the velocity at 5.
    const JogPhases cases[] = {
        {"hand wheel",
         Report().msw(1).asw(1),
         {" 495.0/M+12.3456", "X  .0010+12.3456", "   .0010+12.3456", "X  .0010+12.3456",
          "   .0010+12.3456", "X  33.0%+12.3456", "   33.0%+12.3456", "X495.0/M+12.3456"}},
        {"percentage",
         Report().msw(3).asw(1),
         {" 300.0/M+12.3456", "X  20.0%+12.3456", "   20.0%+12.3456", "X  20.0%+12.3456",
          "   20.0%+12.3456", "X300.0/M+12.3456", " 300.0/M+12.3456", "X300.0/M+12.3456"}},
        {"continuous",
         Report().msw(2).asw(1),
         {"     Vel+12.3456", "X    Vel+12.3456", "     Vel+12.3456", "X    Vel+12.3456",
          "     Vel+12.3456", "X    Vel+12.3456", "     Vel+12.3456", "X    Vel+12.3456"}},
        {"slow",
         Report().msw(2).en().asw(1),
         {"     V/3+12.3456", "X    V/3+12.3456", "     V/3+12.3456", "X    V/3+12.3456",
          "     V/3+12.3456", "X    V/3+12.3456", "     V/3+12.3456", "X    V/3+12.3456"}},
    };
    for (const JogPhases &c : cases) {
        Pendant p;
        s_percent = 33.0f;
        c_percent = 20.0f;
        EXPECT_EQ(p.hold(c.report), c.by_sec_cnt[0]) << c.what << " sec_cnt 0";
        // Sixteen ticks pass the step from 7 back to 0 twice, and count 0 is seen again after
        // having been reached without a tick.
        for (int n = 1; n <= 16; n++) {
            std::string line = p.tick(c.report);
            ASSERT_EQ(sec_cnt, n % 8);
            EXPECT_EQ(line, c.by_sec_cnt[n % 8]) << c.what << " sec_cnt " << n % 8;
        }
    }
}

TEST(PageJog, each_axis_its_letter_speed_and_position) {
    struct Row {
        int asw;
        const char *line;
    };
    const Row rows[] = {{1, "X300.0/M+12.3456"},
                        {2, "Y120.0/M -0.5000"},
                        {3, "Z 60.0/M+250.125"},
                        {7, "A 30.0/M-1234.50"}};
    for (const Row &row : rows) {
        Pendant p;
        c_percent = 20.0f;
        std::string line;
        // Five ticks bring sec_cnt to 5, the first count at which this page shows the velocity;
        // being odd, it shows the letter as well. Axis 1 then reads 10 * 60 * 0.2 = 120.0.
        for (int n = 0; n < 5; n++)
            line = p.tick(Report().msw(3).asw(row.asw));
        EXPECT_EQ(line, row.line);
    }
}

TEST(PageJog, position_decimals_and_step_blank) {
    struct Row {
        int dro_decimal;
        double step;
        const char *line;
    };
    // DROdecimalInd 0, 1 and 2 give two, three and four decimals. Digits are cut, not rounded:
    // 12.3456 reads 12.34 and 12.345. A step below 1 has its leading zero blanked, so 0.9999 reads
    // .9999 while 1.0 keeps its digit.
    const Row rows[] = {
        {0, 0.001, "X  .0010  +12.34"},  {1, 0.001, "X  .0010 +12.345"},
        {2, 0.001, "X  .0010+12.3456"},  {2, 1.0, "X 1.0000+12.3456"},
        {2, 0.9999, "X  .9999+12.3456"}, {2, 12.5, "X 12.500+12.3456"},
    };
    for (const Row &row : rows) {
        Pendant p;
        DROdecimalInd = row.dro_decimal;
        p.rig.flt("stepsize-2") = row.step;
        EXPECT_EQ(p.tick(Report().msw(1).asw(1)), row.line);
    }
}

TEST(PageZero, question_only_for_an_axis_not_at_zero) {
    struct Row {
        int asw;
        double pos;
        const char *clock_high, *clock_low;
        const char *position; // nullptr: the C library's text for a non-number
    };
    // An axis counts as at zero when its distance is below 0.00001; exactly 0.00001 already asks.
    // NaN and infinity ask as well. The question mark shows in the high phase, the reverse of the
    // command pages.
    const Row rows[] = {
        {1, 0.000009, "Zero  X ", "Zero  X ", " +0.0000"},
        {1, -0.000009, "Zero  X ", "Zero  X ", " -0.0000"},
        {1, 0.0, "Zero  X ", "Zero  X ", " +0.0000"},
        {1, 0.00001, "Zero  X?", "Zero  X ", " +0.0000"},
        {1, -0.00001, "Zero  X?", "Zero  X ", " -0.0000"},
        {1, NAN, "Zero  X?", "Zero  X ", nullptr},
        {2, 1.5, "Zero  Y?", "Zero  Y ", " +1.5000"},
        {3, -250.0, "Zero  Z?", "Zero  Z ", "-250.000"},
        {7, 0.0, "Zero  A ", "Zero  A ", " +0.0000"},
        {7, -INFINITY, "Zero  A?", "Zero  A ", nullptr},
    };
    // Turns the selector value into an axis number. -1 means no axis and would build a pin name
    // that does not exist, so the rows use only 1, 2, 3 and 7.
    static const int AXIS_OF_ASW[8] = {-1, 0, 1, 2, -1, -1, -1, 3};
    for (const Row &row : rows) {
        Pendant p;
        // The other axes stand well away from zero, so reading the wrong one would bring up a
        // question mark or the wrong position.
        for (int a = 0; a < 4; a++)
            p.rig.flt("lumtra.axis." + std::to_string(a) + ".pos-relative") = 5.0;
        int axis = AXIS_OF_ASW[row.asw];
        p.rig.flt("lumtra.axis." + std::to_string(axis) + ".pos-relative") = row.pos;
        const Report r = Report().msw(5).asw(row.asw);
        // Declarators are evaluated from left to right, so the hold sees the low phase before the
        // tick flips the clock.
        std::string low = p.hold(r), high = p.tick(r);
        EXPECT_EQ(high.substr(0, 8), row.clock_high) << row.pos;
        EXPECT_EQ(low.substr(0, 8), row.clock_low) << row.pos;
        // The text for NaN or infinity comes from the C library, so those rows check only the left
        // half.
        if (row.position) {
            EXPECT_EQ(high.substr(8), row.position) << row.pos;
            EXPECT_EQ(low.substr(8), row.position) << row.pos;
        }
    }
}

// Without a selected axis nothing is formatted: the line shows what an earlier report
// left in the scratch text, whichever page put it there.
TEST(PageNoAxis, jog_page_shows_the_percentage_text_left_in_the_scratch) {
    Pendant p;
    EXPECT_EQ(p.hold(Report().msw(1).asw(1)), " 750.0/M+12.3456");
    EXPECT_EQ(p.hold(Report().msw(3).en().asw(1)), "Cont%      50.0%");
    // Neither 99.0 nor any other fresh position may appear below, as no axis is selected to read
    // it from.
    p.rig.flt("lumtra.axis.0.pos-relative") = 99.0;
    s_percent = 33.0f;
    // The C is left from "Cont%", since no letter is written without an axis. The text " 50.0" and
    // its closing zero byte cover the first six characters of the old "+12.3456", and its last
    // two, 56, remain.
    EXPECT_EQ(p.tick(Report().msw(1).asw(0)), line_of("C  .0010 50.0~56"));
    for (int n = 2; n <= 4; n++)
        p.tick(Report().msw(1).asw(0));
    // The jog page's own percentage, 33.0, shows in the left half but does not reach the position,
    // which still reads 50.0.
    EXPECT_EQ(p.tick(Report().msw(1).asw(0)), line_of("C  33.0% 50.0~56")); // sec_cnt 5
    p.tick(Report().msw(1).asw(0));
    // The velocity has no axis to scale by: it repeats the percentage text.
    EXPECT_EQ(p.tick(Report().msw(1).asw(0)), line_of("C 33.0/M 50.0~56")); // sec_cnt 7
}

TEST(PageNoAxis, zero_page_keeps_letter_question_and_old_position) {
    Pendant p;
    EXPECT_EQ(p.tick(Report().msw(1).asw(2)), "Y  .0010 -0.5000");
    p.rig.flt("lumtra.axis.1.pos-relative") = 7.0;
    // The page writes "Zero" and blanks over the first six characters only. The letter and
    // question mark need an axis, so their two places keep the 10 from the step size .0010, and
    // the position is still the old -0.5000.
    EXPECT_EQ(p.tick(Report().msw(5).asw(0)), "Zero  10 -0.5000");
    EXPECT_EQ(p.tick(Report().msw(5).asw(0)), "Zero  10 -0.5000");
}

TEST(PageNoAxis, untouched_scratch_shows_zero_bytes) {
    Pendant p;
    // At sec_cnt 0 the page is in its velocity phase, so /M is written as fixed text while the
    // number and position come from the empty scratch.
    EXPECT_EQ(p.hold(Report().msw(1).asw(0)), line_of("~~~~~~/M~~~~~~~~"));
}

TEST(PageNoAxis, percentage_set_velocity_repeats_the_percentage) {
    Pendant p;
    p.hold(Report().msw(1).en().dclick().asw(0).wheel(10));
    // Two detents turn 50 into 50 * 1.01 = 50.5. With no axis maximum to scale by, the velocity
    // field repeats 50.5.
    EXPECT_EQ(p.hold(Report().msw(1).en().dclick().asw(0).wheel(12)), "   50.5%  50.5/M");
    EXPECT_EQ(s_percent, 50.5f);
}

TEST(PagePercentIdle, alternates_percentage_and_velocity_by_half_second_count) {
    // The percentage shows at counts 0 to 3 and the velocity at 4 to 7. Each page uses its own
    // percentage: 33 of 25 per second gives 495.0, and 20 of 10 per second on axis 1 gives 120.0.
    const JogPhases cases[] = {
        {"step percentage",
         Report().msw(1).en().dclick().asw(1),
         {"StepJog%   33.0%", "StepJog%   33.0%", "StepJog%   33.0%", "StepJog%   33.0%",
          "StepJog% 495.0/M", "StepJog% 495.0/M", "StepJog% 495.0/M", "StepJog% 495.0/M"}},
        {"continuous percentage",
         Report().msw(3).en().asw(2),
         {"Cont%      20.0%", "Cont%      20.0%", "Cont%      20.0%", "Cont%      20.0%",
          "Cont%    120.0/M", "Cont%    120.0/M", "Cont%    120.0/M", "Cont%    120.0/M"}},
    };
    for (const JogPhases &c : cases) {
        Pendant p;
        s_percent = 33.0f;
        c_percent = 20.0f;
        EXPECT_EQ(p.hold(c.report), c.by_sec_cnt[0]) << c.what << " sec_cnt 0";
        for (int n = 1; n <= 8; n++)
            EXPECT_EQ(p.tick(c.report), c.by_sec_cnt[n % 8]) << c.what << " sec_cnt " << n % 8;
    }
}

TEST(PagePercentIdle, moving_readout_writes_every_position) {
    Pendant p;
    // The jog page fills all sixteen positions first, so any position that the readout failed to
    // write would keep a character of it.
    EXPECT_EQ(p.hold(Report().msw(1).asw(1).wheel(10)), " 750.0/M+12.3456");
    EXPECT_EQ(p.hold(Report().msw(1).en().dclick().asw(1).wheel(12)), "   50.5% 757.5/M");
}

// Percentage pages: after the wheel stops, the readout stays for 299 reports.
class PagePercentHold : public ::testing::Test {
  protected:
    const Report step_pct = Report().msw(1).en().dclick().asw(1);
    const Report cont_pct = Report().msw(3).en().asw(1);
    const std::string step_readout = "   50.5% 757.5/M"; // s_percent 50.5 of 25 per second
    // Runs n reports with the clock running and the axis moving; each must leave the line alone.
    void expect_held(const Report &r, int n, const std::string &shown) {
        for (int i = 0; i < n; i++) {
            // The position changes with each report, so a jog page drawn during the hold would
            // alter the line.
            p.rig.flt("lumtra.axis.0.pos-relative") = i;
            ASSERT_EQ(p.tick(r), shown) << "report " << i + 1 << " of the hold";
        }
    }
    Pendant p;
};

TEST_F(PagePercentHold, readout_stays_299_reports_then_idle) {
    EXPECT_EQ(p.hold(Report(step_pct).wheel(10)), "StepJog%   50.0%");
    EXPECT_EQ(p.hold(Report(step_pct).wheel(12)), step_readout);
    EXPECT_EQ(cnt_9, 300);
    // The readout loads 300 and each later report takes off 1. After 299 of them 1 is left and the
    // line still stands; the next report reaches 0 and draws the idle page.
    expect_held(Report(step_pct).wheel(12), 299, step_readout);
    ASSERT_EQ(sec_cnt, 299 % 8);
    EXPECT_EQ(p.tick(Report(step_pct).wheel(12)), "StepJog% 757.5/M"); // sec_cnt 4
    // Four ticks take sec_cnt from 4 round to 0, and the next makes it 1, back in the percentage
    // phase.
    for (int n = 0; n < 4; n++)
        p.tick(Report(step_pct).wheel(12));
    EXPECT_EQ(p.tick(Report(step_pct).wheel(12)), "StepJog%   50.5%"); // sec_cnt 1
}

TEST_F(PagePercentHold, continuous_page_and_fresh_motion_restarts_the_hold) {
    EXPECT_EQ(p.hold(Report(cont_pct).wheel(200)), "Cont%      50.0%");
    // Four detents give 50 * 1.02 = 51.0, and 1500 * 0.51 = 765.0.
    EXPECT_EQ(p.hold(Report(cont_pct).wheel(204)), "   51.0% 765.0/M");
    expect_held(Report(cont_pct).wheel(204), 150, "   51.0% 765.0/M");
    EXPECT_EQ(p.tick(Report(cont_pct).wheel(203)), "   50.7% 761.2/M"); // 51 * 0.995 = 50.745
    // The detent at 203 came halfway through the first hold, yet a full 299 reports follow it, so
    // the count was loaded again and not continued.
    expect_held(Report(cont_pct).wheel(203), 299, "   50.7% 761.2/M");
    // Only the title is compared, because the right half depends on the half-second count.
    EXPECT_EQ(p.hold(Report(cont_pct).wheel(203)).substr(0, 8), "Cont%   ");
}

TEST_F(PagePercentHold, shared_between_both_pages_and_counted_in_every_mode) {
    p.hold(Report(step_pct).wheel(10));
    EXPECT_EQ(p.hold(Report(step_pct).wheel(12)), step_readout);
    // The continuous page leaves the step page's readout standing, since both wait for the same
    // cnt_9.
    expect_held(Report(cont_pct).wheel(12), 100, step_readout);
    // Another mode draws its page during the hold, and the count goes on underneath. The value is
    // 0.0% because no feed override is set here.
    EXPECT_EQ(p.tick(Report().msw(4).wheel(12)), "Feed OR     0.0%");
    p.rig.run(Report().msw(4).wheel(12), 197); // up to report k+298
    EXPECT_EQ(cnt_9, 2);
    // Back on a percentage page at report k+299, the hold still has one report to run. It protects
    // whatever is on the line, here the feed page, and does not bring the readout back; report
    // k+300 draws the idle page.
    expect_held(Report(step_pct).wheel(12), 1, "Feed OR     0.0%");
    EXPECT_EQ(p.hold(Report(step_pct).wheel(12)).substr(0, 8), "StepJog%");
}
