// The flight recorder's ring: the last minute of reports, command outputs and link events,
// kept in memory by the thread that runs the report cycle and read by the one that writes
// a recording, which never stops it.
#pragma once

#include <atomic>  // std::atomic
#include <cstdint> // int64_t, uint32_t, uint8_t

// The pendant's endpoints ask to be polled every millisecond (bInterval 1 at full speed):
// at most 1,000 reports a second, each with its answer in the same slot, 60,000 in a
// minute. A power of two above that leaves 5.5 s for losses, reconnects and silences.
constexpr uint32_t RING_SLOTS = 65536;
constexpr int64_t RECORDING_SPAN_US = 60 * 1000000LL; // a recording ends with this much
constexpr int SLOT_WORDS = 11;
constexpr int SLOT_IN_BYTES = 8;   // an input report
constexpr int SLOT_OUT_BYTES = 20; // an output report
constexpr int COMMAND_PINS = 23;   // the command outputs each slot keeps the state of

enum RecordKind : uint32_t {
    EVENT_REPORT = 1,    // an input report, its answer, the command outputs after it
    EVENT_CHECK = 2,     // the same from lumtra --check: no HAL, no pins
    EVENT_BAD_INPUT = 3, // --check: an input that was not 8 bytes (its length in the pins' place)
    EVENT_LOST = 4,      // the pendant was lost; the outputs after the safe state
    EVENT_CONNECTED = 5, // the pendant was opened
    EVENT_SILENT = 6,    // a jog held and no report for a second: the direction pins dropped
};

// Word layout of a slot: every word is written and read on its own, as a relaxed atomic,
// so that a slot read while it is written is seen torn rather than undefined, and told
// by its sequence word.
enum SlotWord {
    W_SEQ = 0,       // event number + 1 (mod 2^32) once complete, 0 while written
    W_SECONDS = 1,   // CLOCK_MONOTONIC: seconds (136 years of uptime in 32 bits)
    W_NANOS = 2,     // and nanoseconds, as read: the reader converts them
    W_KIND = 3,      // RecordKind << 24 | one bit per command output (COMMAND_PINS)
    W_IN = 4,        // 2 words: the input report's 8 bytes
    W_OUT = 6,       // 5 words: the output report's 20 bytes
};

struct RecordSlot {
    std::atomic<uint32_t> w[SLOT_WORDS];
};

// Owned here.
extern RecordSlot record_ring[RING_SLOTS];  // slot n % RING_SLOTS holds event n
extern std::atomic<uint32_t> record_events; // events recorded so far (mod 2^32)

// The report cycle's last step: the report, its answer and the command outputs, at the
// time the cycle read when it began (report_clock).
void record_report();
void record_lost();
void record_connected();
void record_silent();
// lumtra --check's reports: `length` bytes of input (8 for a good one), its answer.
void record_check_report(const uint8_t *in, int length, const uint8_t *out);
void reset_record();

// The command outputs' names in bit order, without "lumtra.".
extern const char *const command_pin_names[COMMAND_PINS];
