// One pass of the report cycle, run for every complete input report.
#pragma once

void report_cycle();
// Puts every module's state back to its start values; the unit tests start each case here.
void reset_report_state();
// With no pendant there is no operator behind a held button: nothing may keep moving or
// keep commanding, and the HAL is told the pendant is gone. Counts, scales, velocities and
// the display are kept. For a pendant that is gone, and when the component ends.
void safe_outputs();
