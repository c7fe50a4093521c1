// The guard reads a beat in every report as the pendant's e-stop able to act, and trips
// a held jog when the beat stands still; between reports the beat is owed only while a
// jog is held, so an idle component wakes for nothing.
#include "frame/heartbeat.h"

#include <atomic> // atomic_thread_fence

#include "frame/clock.h"          // monotonic_ms, report_clock
#include "frame/direction_pins.h" // direction_pin_set
#include "frame/pins.h"           // hal_pins

int64_t beat_due_ms = NO_BEAT;
int64_t heard_ms;

// Unsigned: it wraps, and the guard looks only for a change.
static void beat() {
    *hal_pins->heartbeat = *hal_pins->heartbeat + 1;
}

void report_beat() {
    // The guard takes a beat as the word of a live lumtra on everything this report
    // wrote before it, the e-stop button above all: those stores are seen first.
    std::atomic_thread_fence(std::memory_order_release);
    beat();
    *hal_pins->is_connected = 1;
    // The cycle's own read of the clock: a report's time is when its cycle began.
    heard_ms = static_cast<int64_t>(report_clock.tv_sec) * 1000 + report_clock.tv_nsec / 1000000;
    beat_due_ms = direction_pin_set() ? heard_ms + BEAT_PERIOD_MS : NO_BEAT;
}

void heartbeat_step() {
    if (!direction_pin_set()) {
        beat_due_ms = NO_BEAT;
        return;
    }
    int64_t now = monotonic_ms();
    if (beat_due_ms != NO_BEAT && now < beat_due_ms) return;
    beat();
    beat_due_ms = now + BEAT_PERIOD_MS;
}

void reset_heartbeat() {
    beat_due_ms = NO_BEAT;
    heard_ms = 0;
}
