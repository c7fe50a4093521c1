// A recorded event as lines of text: the time, the direction, the raw bytes in hex and
// what they mean, one line each for the input, its answer and the outputs that changed.
#pragma once

#include <cstddef> // size_t

#include "record/snapshot.h" // RecordedEvent

// Before the first event of a recording: nothing is known of the reports before it.
void begin_lines();
// The lines of `e`, each ending in a newline, into `text`; their length. The decoding
// carries over from event to event: the wheel's detents, the mode the controls keep,
// the command outputs that changed.
size_t event_lines(const RecordedEvent &e, char *text, size_t size);

constexpr size_t EVENT_TEXT_MAX = 1024; // room for the longest lines of one event
