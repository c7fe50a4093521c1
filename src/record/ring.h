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

// Layout of a slot: every word is written and read on its own, as a relaxed atomic,
// so that a slot read while it is written is seen torn rather than undefined, and told
// by its sequence word. The time and the bytes go in 64-bit words: fewer stores for the
// report cycle, and 64-bit stores and loads are single instructions on x86-64 and arm64.
enum SlotWord {
    W_SEQ = 0,  // event number + 1 (mod 2^32) once complete, 0 while written
    W_KIND = 1, // RecordKind << 24 | one bit per command output (COMMAND_PINS)
};
enum SlotWide {
    D_TIME = 0, // CLOCK_MONOTONIC: seconds << 32 | nanoseconds as read (136 years of uptime)
    D_IN = 1,   // the input report's 8 bytes
    D_OUT = 2,  // 3 words: the output report's 20 bytes, the last 4 in the low half
};
constexpr int SLOT_WORDS = 2;
constexpr int SLOT_WIDE = 5;

struct RecordSlot {
    std::atomic<uint32_t> w[SLOT_WORDS];
    std::atomic<uint64_t> d[SLOT_WIDE];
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
