// The rig's check after every report, for the unit tests: the owners' bits are what the
// flight recorder keeps of the 23 command outputs, so they must say what the pins say,
// and so must the newest recorded event.
#include <gtest/gtest.h>

#include "control/commands.h"     // command_bits
#include "frame/direction_pins.h" // direction_bits
#include "record/ring.h"          // record_events
#include "record/snapshot.h"      // read_event, RecordedEvent
#include "rig.h"

void Rig::expect_bits_match_pins(const char *when) {
    uint32_t pins = command_outputs();
    EXPECT_EQ(direction_bits, pins & 0xFFu) << when << ", report " << record_events.load();
    EXPECT_EQ(command_bits, pins & ~0xFFu) << when << ", report " << record_events.load();
    RecordedEvent e{};
    ASSERT_TRUE(read_event(record_events.load() - 1, &e)) << when;
    EXPECT_EQ(e.pins, pins) << when << ", report " << record_events.load();
}
