// What the check has counted of its transfers with the pendant, and how they stand: the
// loop that makes the transfers tells it, the live view and the summary read it.
#pragma once

#include <cstdint> // int64_t

// Owned here, each written only by the steps below.
extern int reports_bad_short;  // input transfers that brought fewer than 8 bytes
extern int reports_bad_long;   // input transfers that brought more than 8 bytes
extern int reports_bad_failed; // input transfers that failed (timeouts aside)
extern int reports_answered;   // output reports the pendant took
extern int outputs_not_taken;  // output reports not taken within the limit, then cancelled
extern int output_errors;      // output transfers that failed (timeouts aside)
extern bool output_stuck;      // the latest output report was not taken
extern int silent_seconds;     // whole seconds without a report, 0 while reports come
extern int report_rate;        // complete reports in the last whole second
extern bool pendant_unplugged; // the pendant left the bus during the check
extern int64_t gap_shortest_us; // the shortest time between two complete reports, or -1
extern int64_t gap_longest_us;  // the longest, or -1
extern int64_t first_report_us; // CLOCK_MONOTONIC of the first complete report
extern int64_t last_report_us;  // and of the latest

// Before the first transfer: the silence and the rate count from here.
void tally_start();
// Each input report, complete or not, ends a silence.
void count_good_report();
void count_short_report();
void count_long_report();
void count_failed_input();
void count_answered();
void count_not_taken();
void count_output_error();
// The pendant left the bus: during an input, or with the latest output report.
void count_unplug();
void count_output_unplug();
// After every transfer, or a wait that brought none: the rate and the silence as of now.
void tally_clock_step();

int reports_bad();
// The median gap between complete reports, in microseconds, to GAP_BIN_US; -1 before two.
int64_t gap_median_us();
constexpr int64_t GAP_BIN_US = 100; // the median's resolution
int transfer_errors();
