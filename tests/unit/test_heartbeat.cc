// The heartbeat: it beats in every report, which also says the pendant is connected; a
// beat is owed between reports only while a direction pin is 1, once per period.
#include <gtest/gtest.h>

#include "frame/clock.h"
#include "frame/direction_pins.h"
#include "frame/heartbeat.h"
#include "rig.h"

namespace {

const Report held = Report().msw(2).asw(1).press().velocity(1000);
const Report released = Report().msw(2).asw(1).velocity(1000);

} // namespace

TEST(Heartbeat, beats_every_report_and_owes_nothing_between_them_without_a_direction_pin) {
    Rig rig;
    const Report rows[] = {Report(), Report().msw(1).asw(1).wheel(5), released,
                           Report().msw(2).asw(0).press(), Report().ol().asw(1).press()};
    uint32_t beats = 0;
    for (const Report &r : rows) {
        rig.bit("lumtra.is-connected") = 0; // as a silence left it
        rig.run(r, 3);
        beats += 3;
        EXPECT_EQ(rig.u32("lumtra.heartbeat"), beats) << &r - rows;
        EXPECT_EQ(rig.bit("lumtra.is-connected"), 1) << &r - rows;
        EXPECT_EQ(beat_due_ms, NO_BEAT) << &r - rows;
        heartbeat_step();
        EXPECT_EQ(rig.u32("lumtra.heartbeat"), beats) << &r - rows;
    }
}

TEST(Heartbeat, a_held_pin_owes_the_next_beat_a_period_after_each_report) {
    Rig rig;
    int64_t before = monotonic_ms();
    rig.run(held);
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 1u);
    EXPECT_GE(heard_ms, before);
    EXPECT_LE(heard_ms, monotonic_ms());
    // The link's silence limit counts from the same read of the clock.
    EXPECT_EQ(beat_due_ms, heard_ms + BEAT_PERIOD_MS);
    rig.run(held, 20);
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 21u);
    EXPECT_EQ(beat_due_ms, heard_ms + BEAT_PERIOD_MS);
    // Between reports, only once the period is up.
    heartbeat_step();
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 21u);
    beat_due_ms = monotonic_ms() - 1;
    heartbeat_step();
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 22u);
    EXPECT_GT(beat_due_ms, monotonic_ms());
}

TEST(Heartbeat, release_ends_the_owed_beat) {
    Rig rig;
    rig.run(held);
    rig.run(released);
    EXPECT_EQ(beat_due_ms, NO_BEAT);
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 2u);
    rig.run(held);
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 3u);
    EXPECT_NE(beat_due_ms, NO_BEAT);
}

TEST(Heartbeat, wraps_across_zero) {
    Rig rig;
    rig.u32("lumtra.heartbeat") = 0xFFFFFFFFu;
    rig.run(held);
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 0u);
}

// The link wakes for the beat between reports: with the pendant silent the step alone,
// not a report, keeps it going while the pin is held.
TEST(Heartbeat, step_between_reports_beats_when_due) {
    Rig rig;
    rig.run(held);
    beat_due_ms = monotonic_ms() - 1;
    heartbeat_step();
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 2u);
    drop_direction_pins(); // as the link does for a silent pendant
    beat_due_ms = monotonic_ms() - 1;
    heartbeat_step();
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 2u);
    EXPECT_EQ(beat_due_ms, NO_BEAT);
}
