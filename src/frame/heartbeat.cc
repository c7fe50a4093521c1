// The guard trips when the heartbeat stands still while a jog is held; the beat is owed
// only then, so an idle component makes no clock reads and wakes for nothing.
#include "frame/heartbeat.h"

#include "frame/clock.h"        // monotonic_ms
#include "frame/pins.h"         // hal_pins
#include "frame/safe_outputs.h" // direction_pin_set

int64_t beat_due_ms = NO_BEAT;
int64_t held_seen_ms;

void heartbeat_step() {
    if (!direction_pin_set()) {
        beat_due_ms = NO_BEAT;
        return;
    }
    int64_t now = monotonic_ms();
    held_seen_ms = now; // the link's silence limit counts from this same read
    if (beat_due_ms != NO_BEAT && now < beat_due_ms) return;
    // Unsigned: it wraps, and the guard looks only for a change.
    *hal_pins->heartbeat = *hal_pins->heartbeat + 1;
    beat_due_ms = now + BEAT_PERIOD_MS;
}

void reset_heartbeat() {
    beat_due_ms = NO_BEAT;
    held_seen_ms = 0;
}
