// The heartbeat: lumtra.heartbeat changes with every report, and at a fixed period while
// any direction pin is 1, so that lumtra_guard in the servo thread can tell a pendant
// that reports to a live lumtra (its e-stop can act) and a held jog from a dead process.
#pragma once

#include <cstdint> // int64_t

constexpr int BEAT_PERIOD_MS = 50; // between changes while a direction pin is 1
constexpr int64_t NO_BEAT = -1;    // no direction pin is 1: no beat is owed between reports

// Owned here.
extern int64_t beat_due_ms; // monotonic ms at which the next beat is due, or NO_BEAT
extern int64_t heard_ms;    // monotonic ms of the last report's cycle

// In every report: beats, says the pendant is connected (a silent one was said not to
// be), reads the clock once for the beat and for the link's silence limit, and owes the
// next beat a period later while a direction pin is 1.
void report_beat();
// Between reports, while the link waits: beats when the period is up with a direction
// pin at 1; with none at 1 it reads no clock. beat_due_ms is not NO_BEAT exactly while the
// last step found a direction pin at 1, so the link asks that rather than reading the pins.
void heartbeat_step();
void reset_heartbeat();
