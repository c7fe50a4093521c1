// The reader's half of the per-slot sequence lock: a slot whose sequence word is not
// the event's own, before and after the words are read, was being overwritten.
#include "record/snapshot.h"

#include <atomic>  // atomic_thread_fence
#include <cstring> // memcpy

static void take_bytes(const RecordSlot &s, int first, uint8_t *bytes, int count) {
    for (int i = 0; i < count / 8; i++) {
        uint64_t w = s.d[first + i].load(std::memory_order_relaxed);
        memcpy(bytes + 8 * i, &w, 8);
    }
    if (count % 8) {
        uint32_t w = static_cast<uint32_t>(s.d[first + count / 8].load(std::memory_order_relaxed));
        memcpy(bytes + count / 8 * 8, &w, 4);
    }
}

bool read_event(uint32_t n, RecordedEvent *e) {
    const RecordSlot &s = record_ring[n & (RING_SLOTS - 1)];
    uint32_t seq = n + 1;
    if (s.w[W_SEQ].load(std::memory_order_acquire) != seq) return false;
    uint64_t time = s.d[D_TIME].load(std::memory_order_relaxed);
    uint32_t kind = s.w[W_KIND].load(std::memory_order_relaxed);
    take_bytes(s, D_IN, e->in, SLOT_IN_BYTES);
    take_bytes(s, D_OUT, e->out, SLOT_OUT_BYTES);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s.w[W_SEQ].load(std::memory_order_relaxed) != seq) return false;
    int64_t seconds = static_cast<int64_t>(time >> 32);
    int64_t nanos = static_cast<int64_t>(time & 0xFFFFFFFF);
    e->t_us = seconds * 1000000 + nanos / 1000;
    e->kind = kind >> 24;
    e->pins = kind & 0xFFFFFF;
    return true;
}

// Walks back from the newest event while the events are within the span and still in
// their slots; a slot being written meanwhile (the oldest, at 1,000 reports a second
// 65 s old) ends the walk like an overwritten one.
uint32_t first_event_of_span(uint32_t end) {
    RecordedEvent e;
    if (end == 0 || !read_event(end - 1, &e)) return end;
    int64_t newest = e.t_us;
    uint32_t first = end - 1;
    for (uint32_t kept = 1; kept < RING_SLOTS && first != 0; kept++) {
        if (!read_event(first - 1, &e) || newest - e.t_us > RECORDING_SPAN_US) break;
        first--;
    }
    return first;
}
