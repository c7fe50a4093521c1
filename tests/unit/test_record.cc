// The flight recorder: each report cycle leaves its report, its answer and the command
// outputs in the ring; a reader takes back what was written, a minute of it at most, and
// turns it into lines that say what each report meant.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/cycle_state.h"
#include "record/lines.h"
#include "record/ring.h"
#include "record/snapshot.h"
#include "rig.h"

namespace {

std::string lines_of(const RecordedEvent &e) {
    char text[EVENT_TEXT_MAX];
    size_t n = event_lines(e, text, sizeof text);
    return std::string(text, n);
}

RecordedEvent newest() {
    RecordedEvent e{};
    EXPECT_TRUE(read_event(record_events.load() - 1, &e));
    return e;
}

// Event n with its time, as record_report leaves it, for the bounds of a minute.
void plant(uint32_t n, int64_t t_us) {
    RecordSlot &s = record_ring[n & (RING_SLOTS - 1)];
    s.d[D_TIME].store(static_cast<uint64_t>(t_us / 1000000) << 32 |
                      static_cast<uint64_t>(t_us % 1000000 * 1000));
    s.w[W_KIND].store(EVENT_REPORT << 24);
    s.w[W_SEQ].store(n + 1);
    record_events.store(n + 1);
}

} // namespace

TEST(Record, each_cycle_keeps_its_report_its_answer_and_the_command_outputs) {
    Rig rig;
    const Report r = Report().msw(2).asw(2).press().velocity(1000);
    rig.run(r);
    RecordedEvent e = newest();
    EXPECT_EQ(e.kind, EVENT_REPORT);
    EXPECT_EQ(memcmp(e.in, r.bytes, 8), 0);
    EXPECT_EQ(memcmp(e.out, out_buf, 20), 0);
    // Y jogs plus: bit 2 of the pins, and no other.
    EXPECT_EQ(e.pins, 1u << 2);
    EXPECT_STREQ(command_pin_names[2], "jog.1.plus");
    EXPECT_EQ(record_events.load(), 1u);
}

TEST(Record, every_command_output_has_its_own_bit) {
    Rig rig;
    for (int i = 0; i < COMMAND_PINS; i++) {
        hal_bit_t &pin = rig.bit(std::string("lumtra.") + command_pin_names[i]);
        pin = 1;
        record_lost(); // records the pins as they stand, without a cycle that would set them
        EXPECT_EQ(newest().pins, 1u << i) << command_pin_names[i];
        EXPECT_EQ(newest().kind, EVENT_LOST);
        pin = 0;
    }
}

TEST(Record, the_recording_ends_with_a_minute_up_to_the_newest_event) {
    struct Case {
        const char *name;
        int64_t times_s[4];
        int count;
        uint32_t first;
    } cases[] = {
        {"older than a minute left out", {0, 30, 61}, 3, 1},
        {"exactly a minute kept", {1, 30, 61}, 3, 0},
        {"one event", {5}, 1, 0},
        {"a long silence, then one", {0, 1, 2, 500}, 4, 3},
    };
    for (const Case &c : cases) {
        reset_record();
        for (int i = 0; i < c.count; i++) plant(i, c.times_s[i] * 1000000 + 7);
        EXPECT_EQ(first_event_of_span(c.count), c.first) << c.name;
    }
}

// A pendant polled every millisecond: a minute of its reports fits, and more is dropped
// from the oldest.
TEST(Record, a_minute_of_the_fastest_pendant_fits_and_older_ones_are_overwritten) {
    reset_record();
    const uint32_t minute_and_more = 61 * 1000;
    for (uint32_t n = 0; n < minute_and_more; n++) plant(n, 1000000000LL + n * 1000LL);
    uint32_t first = first_event_of_span(minute_and_more);
    EXPECT_EQ(minute_and_more - first, 60u * 1000 + 1);
    // Faster than that, the ring holds its slots' worth, none torn.
    const uint32_t flood = RING_SLOTS + 5000;
    for (uint32_t n = minute_and_more; n < minute_and_more + flood; n++)
        plant(n, 2000000000LL + n * 10LL);
    uint32_t end = minute_and_more + flood;
    EXPECT_EQ(end - first_event_of_span(end), RING_SLOTS);
    RecordedEvent e;
    EXPECT_FALSE(read_event(end - RING_SLOTS - 1, &e));
    EXPECT_TRUE(read_event(end - RING_SLOTS, &e));
}

TEST(Record, a_slot_being_written_is_not_read) {
    reset_record();
    for (uint32_t n = 0; n < 3; n++) plant(n, 1000000 + n);
    record_ring[1].w[W_SEQ].store(0);
    RecordedEvent e;
    EXPECT_FALSE(read_event(1, &e));
    EXPECT_EQ(first_event_of_span(3), 2u);
}

TEST(RecordLines, an_input_and_its_answer_say_what_they_mean) {
    RecordedEvent e{};
    e.kind = EVENT_REPORT;
    e.t_us = 1234567890123;
    const uint8_t in[8] = {0x05, 0x01, 0x42, 0x12, 0x03, 0xe8, 0, 0};
    memcpy(e.in, in, 8);
    memcpy(e.out, "Y:  +0001.250 \"\x01", 16);
    e.out[17] = 9;
    e.pins = 1u << 2;
    begin_lines();
    EXPECT_EQ(lines_of(e),
              "1234567.890123 in  05 01 42 12 03 e8 00 00  wheel=5(start) axis=Y msw=2 EN=1 "
              "dclick=0 estop=0 offline=0 press=1 value=1000 clock=1 mode=\"slow continuous "
              "jog\"\n"
              "1234567.890123 out 59 3a 20 20 2b 30 30 30 31 2e 32 35 30 20 22 01 00 09 00 00  "
              "display=\"Y:  +0001.250 \\x22\\x01\" counter=9\n"
              "1234567.890123 pins at 1: jog.1.plus\n");
}

TEST(RecordLines, the_wheel_counts_across_its_wrap_and_only_changed_outputs_are_said) {
    struct Row {
        uint8_t wheel;
        uint32_t pins;
        const char *wheel_text;
        const char *pins_text; // nullptr: no pins line
    } rows[] = {
        {250, 0, "wheel=250(start)", " pins at 1: none\n"},
        {253, 0, "wheel=253(+3)", nullptr},
        {2, 1u << 8, "wheel=2(+5)", " pins estop.activate=1\n"},
        {254, 1u << 9, "wheel=254(-4)", " pins estop.activate=0 estop.reset=1\n"},
    };
    begin_lines();
    for (const Row &r : rows) {
        RecordedEvent e{};
        e.kind = EVENT_REPORT;
        e.in[0] = r.wheel;
        e.pins = r.pins;
        std::string text = lines_of(e);
        EXPECT_NE(text.find(r.wheel_text), std::string::npos) << text;
        size_t at = text.find(" pins");
        if (r.pins_text)
            EXPECT_EQ(text.substr(at), r.pins_text) << text;
        else
            EXPECT_EQ(at, std::string::npos) << text;
    }
}

TEST(RecordLines, a_loss_starts_the_wheel_again_and_bad_input_is_not_decoded) {
    RecordedEvent e{};
    begin_lines();
    e.kind = EVENT_REPORT;
    e.in[0] = 10;
    lines_of(e);
    e.kind = EVENT_LOST;
    e.t_us = 2000001;
    EXPECT_EQ(lines_of(e).substr(0, 14), "2.000001 lost ");
    e.kind = EVENT_REPORT;
    e.in[0] = 12;
    EXPECT_NE(lines_of(e).find("wheel=12(start)"), std::string::npos);
    e.kind = EVENT_BAD_INPUT;
    e.pins = 3;
    EXPECT_EQ(lines_of(e), "2.000001 bad 3 bytes 0c 00 00  not decoded\n");
}
