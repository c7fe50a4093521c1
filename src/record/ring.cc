// One writer, the main thread; a reader in another thread checks each slot's sequence
// word before and after it reads the slot (a sequence lock per slot), so that the writer
// never waits and never takes a lock.
#include "record/ring.h"

#include <cstring> // memcpy

#include "control/commands.h"     // command_bits
#include "frame/clock.h"          // monotonic_now, report_clock
#include "frame/cycle_state.h"    // in_buf, out_buf, OUT_REPORT_SIZE
#include "frame/direction_pins.h" // direction_bits
#include "frame/pins.h"           // hal_pins

static_assert(SLOT_OUT_BYTES == OUT_REPORT_SIZE, "a slot holds a whole output report");
static_assert(SLOT_IN_BYTES == IN_REPORT_SIZE, "a slot holds a whole input report");
static_assert(SLOT_OUT_BYTES % 8 == 4 && SLOT_IN_BYTES % 8 == 0, "whole words and a half");
static_assert(D_OUT + (SLOT_OUT_BYTES + 7) / 8 == SLOT_WIDE, "the answer ends the slot");
static_assert((RING_SLOTS & (RING_SLOTS - 1)) == 0, "the slot of an event is a mask away");

RecordSlot record_ring[RING_SLOTS];
std::atomic<uint32_t> record_events{0};

const char *const command_pin_names[COMMAND_PINS] = {
    "jog.0.plus",    "jog.0.minus",    "jog.1.plus",   "jog.1.minus",    "jog.2.plus",
    "jog.2.minus",   "jog.3.plus",     "jog.3.minus",  "estop.activate", "estop.reset",
    "machine.on",    "machine.off",    "program.run",  "program.resume", "program.pause",
    "program.stop",  "spindle.start",  "spindle.stop", "zero-x",         "zero-y",
    "zero-z",        "zero-a",         "go-to-zero",
};

// Bit i is command_pin_names[i]: the owners of the pins keep the bits as they write them.
static inline __attribute__((always_inline)) uint32_t command_pins() {
    return direction_bits | command_bits;
}

// The same bits read from the pins as they stand, for the rare link events: a pin is
// read from the last to the first, each a shift and an add.
static uint32_t pins_as_they_stand() {
    const LumtraPins &p = *hal_pins;
    uint32_t m = *p.go_to_zero;
#pragma GCC unroll 4
    for (int axis = AXIS_COUNT - 1; axis >= 0; axis--) m = m * 2 + *p.zero_axis[axis];
    m = m * 2 + *p.spindle_stop;
    m = m * 2 + *p.spindle_start;
    m = m * 2 + *p.program_stop;
    m = m * 2 + *p.program_pause;
    m = m * 2 + *p.program_resume;
    m = m * 2 + *p.program_run;
    m = m * 2 + *p.machine_off;
    m = m * 2 + *p.machine_on;
    m = m * 2 + *p.estop_reset;
    m = m * 2 + *p.estop_activate;
#pragma GCC unroll 4
    for (int axis = AXIS_COUNT - 1; axis >= 0; axis--) {
        m = m * 2 + *p.jog_minus[axis];
        m = m * 2 + *p.jog_plus[axis];
    }
    return m;
}

// Eight bytes a store; a last part of four goes in the low half of its word.
static inline __attribute__((always_inline)) void put_bytes(RecordSlot &s, int first,
                                                            const uint8_t *bytes, int count) {
    for (int i = 0; i < count / 8; i++) {
        uint64_t w;
        memcpy(&w, bytes + 8 * i, 8);
        s.d[first + i].store(w, std::memory_order_relaxed);
    }
    if (count % 8) {
        uint32_t w;
        memcpy(&w, bytes + count / 8 * 8, 4);
        s.d[first + count / 8].store(w, std::memory_order_relaxed);
    }
}

static inline __attribute__((always_inline)) RecordSlot &open_slot(uint32_t n, const timespec &t) {
    RecordSlot &s = record_ring[n & (RING_SLOTS - 1)];
    s.w[W_SEQ].store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.d[D_TIME].store(static_cast<uint64_t>(static_cast<uint32_t>(t.tv_sec)) << 32 |
                          static_cast<uint32_t>(t.tv_nsec),
                      std::memory_order_relaxed);
    return s;
}

// The count is kept in a register of the caller: the atomic stores would make the
// compiler read a global again after each. Only this thread writes record_events, so its
// relaxed load is the count, and no copy of it needs a store.
static inline __attribute__((always_inline)) void close_slot(RecordSlot &s, uint32_t n) {
    s.w[W_SEQ].store(n + 1, std::memory_order_release);
    record_events.store(n + 1, std::memory_order_release);
}

void record_report() {
    uint32_t n = record_events.load(std::memory_order_relaxed);
    RecordSlot &s = open_slot(n, report_clock); // the cycle's one read of the clock
    s.w[W_KIND].store(EVENT_REPORT << 24 | command_pins(), std::memory_order_relaxed);
    put_bytes(s, D_IN, in_buf, SLOT_IN_BYTES);
    put_bytes(s, D_OUT, out_buf, SLOT_OUT_BYTES);
    close_slot(s, n);
}

// A link event keeps the last report's bytes: the reader shows only its kind and pins.
static void record_link_event(RecordKind kind) {
    uint32_t n = record_events.load(std::memory_order_relaxed);
    RecordSlot &s = open_slot(n, monotonic_now());
    uint32_t pins = hal_pins ? pins_as_they_stand() : 0;
    s.w[W_KIND].store(kind << 24 | pins, std::memory_order_relaxed);
    close_slot(s, n);
}

void record_lost() {
    record_link_event(EVENT_LOST);
}

void record_connected() {
    record_link_event(EVENT_CONNECTED);
}

void record_silent() {
    record_link_event(EVENT_SILENT);
}

void record_check_report(const uint8_t *in, int length, const uint8_t *out) {
    uint8_t bytes[SLOT_IN_BYTES] = {};
    int kept = length < SLOT_IN_BYTES ? length : SLOT_IN_BYTES;
    if (kept > 0) memcpy(bytes, in, static_cast<size_t>(kept));
    uint32_t n = record_events.load(std::memory_order_relaxed);
    RecordSlot &s = open_slot(n, monotonic_now());
    bool good = length == SLOT_IN_BYTES;
    uint32_t kind = good ? EVENT_CHECK << 24 : EVENT_BAD_INPUT << 24 | (length & 0xFFFFFF);
    s.w[W_KIND].store(kind, std::memory_order_relaxed);
    put_bytes(s, D_IN, bytes, SLOT_IN_BYTES);
    if (good) put_bytes(s, D_OUT, out, SLOT_OUT_BYTES);
    close_slot(s, n);
}

// The slots keep what they held: only events below record_events are ever read, and
// each of those is written afresh after this.
void reset_record() {
    record_events.store(0, std::memory_order_relaxed);
}
