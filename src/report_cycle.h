// One pass of the report cycle, run for every complete input report.
#pragma once

void report_cycle();
// Puts every module's state back to its start values; the unit tests start each case here.
void reset_report_state();
