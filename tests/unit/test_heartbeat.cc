// The heartbeat: it beats only while a direction pin is 1, at once on a press, then
// once per period however many reports come in between.
#include <gtest/gtest.h>

#include "frame/clock.h"
#include "frame/heartbeat.h"
#include "frame/safe_outputs.h"
#include "rig.h"

namespace {

const Report held = Report().msw(2).asw(1).press().velocity(1000);
const Report released = Report().msw(2).asw(1).velocity(1000);

} // namespace

TEST(Heartbeat, stands_still_and_owes_nothing_without_a_direction_pin) {
    Rig rig;
    const Report rows[] = {Report(), Report().msw(1).asw(1).wheel(5), released,
                           Report().msw(2).asw(0).press(), Report().ol().asw(1).press()};
    for (const Report &r : rows) {
        rig.run(r, 3);
        EXPECT_EQ(rig.u32("lumtra.heartbeat"), 0u) << &r - rows;
        EXPECT_EQ(beat_due_ms, NO_BEAT) << &r - rows;
    }
}

TEST(Heartbeat, beats_at_the_press_then_once_per_period) {
    Rig rig;
    int64_t before = monotonic_ms();
    rig.run(held);
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 1u);
    EXPECT_GE(beat_due_ms, before + BEAT_PERIOD_MS);
    EXPECT_LE(beat_due_ms, monotonic_ms() + BEAT_PERIOD_MS);
    // The link's silence limit counts from the same read of the clock.
    EXPECT_EQ(held_seen_ms, beat_due_ms - BEAT_PERIOD_MS);
    // Reports before the period is up leave it as it is.
    beat_due_ms = monotonic_ms() + 60000;
    int64_t mid = monotonic_ms();
    rig.run(held, 20);
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 1u);
    // Every report with the pin held reads the clock, beat or not.
    EXPECT_GE(held_seen_ms, mid);
    EXPECT_LE(held_seen_ms, monotonic_ms());
    // The first report once it is up beats once.
    beat_due_ms = monotonic_ms() - 1;
    rig.run(held);
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 2u);
    EXPECT_GT(beat_due_ms, monotonic_ms());
}

TEST(Heartbeat, release_ends_the_beat_and_the_next_press_beats_at_once) {
    Rig rig;
    rig.run(held);
    rig.run(released);
    EXPECT_EQ(beat_due_ms, NO_BEAT);
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 1u);
    rig.run(held);
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 2u);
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
    heartbeat_step();
    EXPECT_EQ(rig.u32("lumtra.heartbeat"), 2u);
    EXPECT_EQ(beat_due_ms, NO_BEAT);
}
