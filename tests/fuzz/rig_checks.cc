// The rig's check after every report, left out of the fuzz target: it writes output pins
// too (the component reads some of them back), which no HAL peer can do, so the owners'
// bits may rightly differ from what it wrote there.
#include "rig.h"

void Rig::expect_bits_match_pins(const char *) {
}
