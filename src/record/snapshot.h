// Reading the ring from another thread than the one that writes it.
#pragma once

#include <cstdint> // int64_t, uint32_t, uint8_t

#include "record/ring.h" // SLOT_IN_BYTES, SLOT_OUT_BYTES

// One event as it was recorded.
struct RecordedEvent {
    int64_t t_us;                  // CLOCK_MONOTONIC, microseconds
    uint32_t kind;                 // RecordKind
    uint32_t pins;                 // bit i: command_pin_names[i] at 1; for EVENT_BAD_INPUT its length
    uint8_t in[SLOT_IN_BYTES];     // the input report
    uint8_t out[SLOT_OUT_BYTES];   // its answer
};

// Event n as it was recorded, or false: overwritten by a newer one, or being written.
bool read_event(uint32_t n, RecordedEvent *e);
// The number of the first event of the last RECORDING_SPAN_US up to event `end` - 1
// (events [first, end)): no older than a minute before the newest, none overwritten.
uint32_t first_event_of_span(uint32_t end);
