// E-stop, machine power, zeroing, go to zero, program and spindle commands as report timelines.
#include <gtest/gtest.h>

#include <string>

#include "control/commands.h"
#include "control/jog.h"
#include "report_cycle.h" // safe_outputs
#include "rig.h"

// Feeds pendant reports one at a time through a Rig and reads back the HAL pins after chosen
// reports. Pins and latches keep their state between run calls on the same Rig, so the order of
// the reports is part of what is checked, and table rows that must not influence each other get a
// fresh Rig. Machine power, program run and spindle need a report without the confirmation before
// one with it, while stop, go to zero and zeroing already act in the first report that carries it.
TEST(Estop, held_button_follows_the_blink_clock_and_a_press_acts_at_once) {
    struct Step {
        bool es, half;
        int activate;
    };
    const Step timeline[] = {
        {false, true, 0}, {true, true, 1}, // pressed while halfSec is set: at once
        {true, true, 0},  {true, false, 1},  {true, false, 1}, {true, true, 0},
        {true, false, 1}, {false, false, 1}, // released: kept until the clock clears it
        {false, true, 0}, {true, false, 1},
    };
    Rig rig;
    for (const Step &s : timeline) {
        rig.run(Report().es(s.es).half(s.half));
        // The subtraction binds tighter than the stream operator, so a failure prints the index of
        // the step in the timeline.
        EXPECT_EQ(rig.bit("lumtra.estop.activate"), s.activate) << "at " << &s - timeline;
    }
}

// Pressed in report 10, released in report 20, the machine reports its e-stop from
// report 11: the reset pulse is 1 in reports 20 to 119.
TEST(Estop, reset_pulse_is_exactly_100_reports) {
    Rig rig;
    for (int report = 1; report <= 150; report++) {
        if (report == 11) rig.bit("lumtra.estop.is-activated") = 1;
        rig.run(Report().es(report >= 10 && report < 20));
        bool in_pulse = report >= 20 && report <= 119;
        ASSERT_EQ(rig.bit("lumtra.estop.reset"), in_pulse) << "report " << report;
    }
}

TEST(Estop, release_before_the_machine_reports_it_waits_for_the_report) {
    Rig rig;
    rig.run(Report().es());
    // The button is already up in the first of these five reports, but is-activated is still 0, so
    // the release has to be remembered rather than acted on.
    rig.run(Report(), 5);
    EXPECT_EQ(rig.bit("lumtra.estop.reset"), 0);
    EXPECT_EQ(flag_8, 1);
    rig.bit("lumtra.estop.is-activated") = 1;
    rig.run(Report());
    EXPECT_EQ(rig.bit("lumtra.estop.reset"), 1);
    // The report above was the first of the pulse; 99 more make 100, and the next one must end it.
    rig.run(Report(), 99);
    EXPECT_EQ(rig.bit("lumtra.estop.reset"), 1);
    rig.run(Report());
    EXPECT_EQ(rig.bit("lumtra.estop.reset"), 0);
    rig.run(Report(), 200); // no second pulse without a new press
    EXPECT_EQ(rig.bit("lumtra.estop.reset"), 0);
}

TEST(Estop, works_in_every_mode_including_offline) {
    const Report modes[] = {Report().ol(), Report().msw(6).asw(1), Report().asw(4), Report()};
    for (const Report &mode : modes) {
        // A new Rig per mode makes the press a fresh edge each time, with no e-stop state left
        // over from the previous mode.
        Rig rig;
        rig.run(Report(mode).es());
        EXPECT_EQ(rig.bit("lumtra.estop.activate"), 1);
    }
}

// The level for the servo thread: ES of the last report, whatever the clock, the mode or
// the activate pulse do, and kept through a lost pendant (the button was not let go).
TEST(Estop, button_pin_is_es_of_every_report_and_survives_a_loss) {
    struct Step {
        Report report;
        bool lost; // the pendant goes away after this report
        int button, activate;
    };
    const Step timeline[] = {
        {Report(), false, 0, 0},
        {Report().es(), false, 1, 1},
        {Report().es().half(), false, 1, 0},       // the request pulses, the level does not
        {Report().es().ol(), false, 1, 1},         // offline
        {Report().es().msw(6).asw(4), false, 1, 1}, // a command page
        {Report().es(), true, 1, 0},               // lost while pressed: the button still is
        {Report(), false, 0, 0},                   // a report again, released
        {Report().es().half(), true, 1, 0},        // a one-report press, then lost
        {Report().half(), false, 0, 0},
    };
    Rig rig;
    for (const Step &s : timeline) {
        rig.run(s.report);
        if (s.lost) safe_outputs();
        EXPECT_EQ(rig.bit("lumtra.estop.button"), s.button) << "at " << &s - timeline;
        EXPECT_EQ(rig.bit("lumtra.estop.activate"), s.activate) << "at " << &s - timeline;
    }
}

TEST(MachinePower, one_command_per_hold_read_once) {
    Rig rig;
    Report page = Report().msw(6).asw(1);
    rig.run(Report(page).dclick()); // held at start: the latch is not armed yet
    EXPECT_EQ(rig.bit("lumtra.machine.on"), 0);
    // One report on the page without the double click arms the latch; without it the next press
    // would be ignored like the first one.
    rig.run(page);
    rig.run(Report(page).dclick());
    EXPECT_EQ(rig.bit("lumtra.machine.on"), 1);
    EXPECT_EQ(rig.bit("lumtra.machine.off"), 0);
    rig.bit("lumtra.machine.ison") = 1; // the state changes during the hold
    // With ison now 1, a handler that read the state again during the hold would raise off as
    // well; on staying alone shows the choice was made once, at the press.
    rig.run(Report(page).dclick(), 3);
    EXPECT_EQ(rig.bit("lumtra.machine.on"), 1);
    EXPECT_EQ(rig.bit("lumtra.machine.off"), 0);
    rig.run(page);
    EXPECT_EQ(rig.bit("lumtra.machine.on"), 0);
    rig.run(Report(page).dclick());
    EXPECT_EQ(rig.bit("lumtra.machine.off"), 1);
}

TEST(MachinePower, pin_held_across_a_mode_change_until_the_page_sees_a_release) {
    Rig rig;
    Report page = Report().msw(6).asw(1);
    rig.run(page);
    rig.run(Report(page).dclick());
    // The pin stays 1 although the button is up, because clearing it is left to the page that set
    // it.
    rig.run(Report().msw(4).asw(1)); // selector away, dclick released
    EXPECT_EQ(rig.bit("lumtra.machine.on"), 1);
    rig.run(page);
    EXPECT_EQ(rig.bit("lumtra.machine.on"), 0);
}

TEST(Program, confirmation_picks_the_command_by_state) {
    struct Row {
        bool idle, paused, running;
        const char *pin;
    };
    // The fourth row has idle and paused both set and expects run, so idle is tested before
    // paused. The last row has no state set and expects no pin to rise.
    const Row rows[] = {
        {true, false, false, "lumtra.program.run"},
        {false, true, false, "lumtra.program.resume"},
        {false, false, true, "lumtra.program.pause"},
        {true, true, false, "lumtra.program.run"},
        {false, false, false, nullptr},
    };
    const char *pins[] = {"lumtra.program.run", "lumtra.program.resume", "lumtra.program.pause"};
    for (const Row &row : rows) {
        Rig rig;
        rig.bit("lumtra.program.is-idle") = row.idle;
        rig.bit("lumtra.program.is-paused") = row.paused;
        rig.bit("lumtra.program.is-running") = row.running;
        // This report without the double click arms the latch for the confirmation that follows.
        rig.run(Report().asw(4));
        rig.run(Report().asw(4).dclick());
        for (const char *pin : pins)
            EXPECT_EQ(rig.bit(pin), row.pin && std::string(pin) == row.pin) << pin;
        // This also holds for the row without a state: the confirmation uses up the latch even
        // when it leads to no command.
        EXPECT_EQ(flag_1, 0);
        rig.run(Report().asw(4));
        for (const char *pin : pins)
            EXPECT_EQ(rig.bit(pin), 0) << pin;
    }
}

TEST(Program, stop_and_go_to_zero_follow_the_double_click) {
    Rig rig;
    // No arming report comes first, so stop must follow the level of the double click and not the
    // latch.
    rig.run(Report().asw(5).dclick());
    EXPECT_EQ(rig.bit("lumtra.program.stop"), 1);
    rig.run(Report().asw(5));
    EXPECT_EQ(rig.bit("lumtra.program.stop"), 0);
    rig.run(Report().msw(6).asw(2).dclick());
    EXPECT_EQ(rig.bit("lumtra.go-to-zero"), 1);
    rig.run(Report().msw(6).asw(2));
    EXPECT_EQ(rig.bit("lumtra.go-to-zero"), 0);
}

TEST(Spindle, starts_or_stops_by_state) {
    for (int on = 0; on <= 1; on++) {
        Rig rig;
        rig.bit("lumtra.spindle.is-on") = on;
        rig.run(Report().asw(6));
        rig.run(Report().asw(6).dclick());
        EXPECT_EQ(rig.bit("lumtra.spindle.start"), !on);
        EXPECT_EQ(rig.bit("lumtra.spindle.stop"), on);
        rig.run(Report().asw(6));
        // Both pins are ORed, so the release has to clear whichever of the two was raised.
        EXPECT_EQ(rig.bit("lumtra.spindle.start") | rig.bit("lumtra.spindle.stop"), 0);
    }
}

TEST(SharedLatch, confirmation_on_the_program_page_disarms_the_spindle_page) {
    Rig rig;
    rig.bit("lumtra.program.is-idle") = 1;
    rig.run(Report().asw(4));
    rig.run(Report().asw(4).dclick());
    EXPECT_EQ(rig.bit("lumtra.program.run"), 1);
    // The confirmation was spent on the program page, so turning the selector while holding it
    // must not start the spindle. The run pin stays up because the spindle page does not clear it.
    rig.run(Report().asw(6).dclick(), 3); // still held, now on the spindle page
    EXPECT_EQ(rig.bit("lumtra.spindle.start"), 0);
    EXPECT_EQ(rig.bit("lumtra.program.run"), 1);
    rig.run(Report().asw(6)); // released on the spindle page: re-arms both, clears its own
    EXPECT_EQ(rig.bit("lumtra.program.run"), 1);
    rig.run(Report().asw(6).dclick());
    EXPECT_EQ(rig.bit("lumtra.spindle.start"), 1);
}

TEST(ZeroAxis, level_per_axis_with_the_selector_turned_during_the_hold) {
    Rig rig;
    rig.run(Report().msw(5).asw(1).dclick());
    EXPECT_EQ(rig.bit("lumtra.zero-x"), 1);
    // Turning from axis 1 to axis 2 under a held button adds zero-y and leaves zero-x up; both
    // fall together at the release.
    rig.run(Report().msw(5).asw(2).dclick());
    EXPECT_EQ(rig.bit("lumtra.zero-x"), 1);
    EXPECT_EQ(rig.bit("lumtra.zero-y"), 1);
    rig.run(Report().msw(5).asw(2));
    EXPECT_EQ(rig.bit("lumtra.zero-x") | rig.bit("lumtra.zero-y"), 0);
    rig.run(Report().msw(5).asw(7).dclick());
    EXPECT_EQ(rig.bit("lumtra.zero-a"), 1);
    rig.run(Report().msw(5).asw(0).dclick()); // no axis: all fall
    EXPECT_EQ(rig.bit("lumtra.zero-a"), 0);
    // The button has been held since the zero-a step, yet zero-z rises at once: what counts is the
    // level, not a new press.
    rig.run(Report().msw(5).asw(3).dclick());
    EXPECT_EQ(rig.bit("lumtra.zero-z"), 1);
}

// In a report in which the restore fires, the chain's command handlers do not run, while
// the e-stop step and the machine-power handler, which stand before the chain, do.
TEST(CommandOrder, restore_report_skips_the_chain_but_not_estop_or_machine_power) {
    struct Case {
        Report arm, fire;
        const char *pin;
        int expected;
    };
    const Case cases[] = {
        {Report().msw(5).asw(1), Report().msw(5).asw(1).dclick(), "lumtra.zero-x", 0},
        {Report().msw(6).asw(2), Report().msw(6).asw(2).dclick(), "lumtra.go-to-zero", 0},
        {Report().asw(5), Report().asw(5).dclick(), "lumtra.program.stop", 0},
        {Report().asw(4), Report().asw(4).dclick(), "lumtra.program.run", 0},
        {Report().asw(6), Report().asw(6).dclick(), "lumtra.spindle.start", 0},
        {Report().msw(6).asw(1), Report().msw(6).asw(1).dclick(), "lumtra.machine.on", 1},
        {Report(), Report().es(), "lumtra.estop.activate", 1},
    };
    for (const Case &c : cases) {
        Rig rig;
        // Without the idle state the program row would show 0 for lack of a command, whatever the
        // restore did.
        rig.bit("lumtra.program.is-idle") = 1;
        rig.run(c.arm);
        // Raised between the two reports, so the restore falls in the same report as the command
        // under test.
        rig.bit("lumtra.is-moving") = 1;
        rig.run(c.fire);
        // Guards the rows that expect 0: if the restore had not fired, a pin at 0 would say
        // nothing about the skipped chain.
        ASSERT_EQ(restore_fired, 1);
        EXPECT_EQ(rig.bit(c.pin), c.expected) << c.pin;
    }
}
