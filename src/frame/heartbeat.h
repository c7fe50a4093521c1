// The heartbeat: lumtra.heartbeat changes at a fixed period while any direction pin is
// 1, so that lumtra_guard in the servo thread can tell a held jog from a dead process.
#pragma once

#include <cstdint> // int64_t

constexpr int BEAT_PERIOD_MS = 50; // between changes while a direction pin is 1
constexpr int64_t NO_BEAT = -1;    // no direction pin is 1: no beat is owed

// Owned here.
extern int64_t beat_due_ms;  // monotonic ms at which the next beat is due, or NO_BEAT
extern int64_t held_seen_ms; // monotonic ms of the last step that found a direction pin at 1

// Reads the eight direction pins; writes lumtra.heartbeat. Beats at once when a direction
// pin has just gone to 1, then whenever the period is up; with none at 1 it reads no clock.
// beat_due_ms is not NO_BEAT exactly while the last step found a direction pin at 1, so
// the link asks that rather than reading the pins again.
void heartbeat_step();
void reset_heartbeat();
