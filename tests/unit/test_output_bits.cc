// The bits the direction and command outputs' owners keep as they write the pins: the
// recorder takes them instead of the pins, so they must say what the pins hold after every
// report, after a silent pendant's drop and after a lost pendant's safe state. The rig
// compares them with the pins after every report of every test; here a long walk through
// every mode, with the machine's state pins changing under it, must set each output.
#include <gtest/gtest.h>

#include <string>

#include "control/commands.h"
#include "frame/direction_pins.h"
#include "record/ring.h"
#include "report_cycle.h"
#include "rig.h"

namespace {

uint32_t next_random(uint32_t &x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

const char *const machine_states[] = {
    "lumtra.machine.ison",      "lumtra.spindle.is-on",      "lumtra.program.is-idle",
    "lumtra.program.is-paused", "lumtra.program.is-running", "lumtra.estop.is-activated",
};

} // namespace

TEST(OutputBits, follow_the_pins_through_every_mode_and_the_safe_state) {
    Rig rig;
    uint32_t x = 2463534242u;
    uint32_t seen = 0;
    int safe_states = 0;
    for (int held = 0; held < 4000; held++) {
        Report r;
        uint32_t v = next_random(x);
        for (int b = 1; b < 6; b++)
            r.bytes[b] = static_cast<uint8_t>(v >> (5 * b));
        // The offline switch would keep most of the walk on one page.
        if (v & 1) r.ol(false);
        for (const char *state : machine_states)
            rig.bit(state) = next_random(x) & 1;
        int reports = 1 + static_cast<int>(next_random(x) % 40);
        for (int n = 0; n < reports; n++) {
            r.wheel(static_cast<int>(next_random(x) & 3) + n);
            // A command's latch is armed by a report without the double click.
            if (v & 2) r.dclick(n >= reports / 2);
            rig.run(r);
            seen |= rig.command_outputs();
        }
        if (held % 97 == 0) {
            drop_direction_pins();
            record_silent();
            rig.expect_bits_match_pins("after the direction pins were dropped");
            EXPECT_EQ(rig.command_outputs() & 0xFFu, 0u);
        }
        if (held % 211 == 0 && rig.command_outputs() != 0) {
            safe_outputs();
            record_lost();
            rig.expect_bits_match_pins("after the safe state");
            EXPECT_EQ(rig.command_outputs(), 0u);
            safe_states++;
        }
        if (::testing::Test::HasFailure()) break;
    }
    for (int i = 0; i < COMMAND_PINS; i++)
        EXPECT_TRUE(seen & 1u << i) << command_pin_names[i] << " never set by the walk";
    EXPECT_GT(safe_states, 5);
}
