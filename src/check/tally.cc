// The check's counts and the pendant's rate and silence, from the monotonic clock.
#include "check/tally.h"

#include <cstdint> // int64_t

#include "frame/clock.h" // monotonic_ms, monotonic_us

constexpr int SILENCE_MS = 1000; // a working pendant reports at least twice a second

int reports_bad_short;
int reports_bad_long;
int reports_bad_failed;
int reports_answered;
int outputs_not_taken;
int output_errors;
bool output_stuck;
int silent_seconds;
int report_rate;
bool pendant_unplugged;

int64_t gap_shortest_us = -1;
int64_t gap_longest_us = -1;
int64_t first_report_us;
int64_t last_report_us;

// Gaps by tenths of a millisecond up to a second, the last bin all longer ones: the
// median of an hour of reports in fixed memory.
constexpr int GAP_BINS = 10000;
static int gap_bins[GAP_BINS];
static int gaps;

static int64_t last_report_ms;
static int64_t rate_window_ms; // start of the second whose reports rate_count counts
static int rate_count;
static int good_reports; // complete reports so far

void tally_start() {
    last_report_ms = rate_window_ms = monotonic_ms();
}

static void count_gap() {
    int64_t now = monotonic_us();
    if (good_reports > 0) {
        int64_t gap = now - last_report_us;
        if (gap_shortest_us < 0 || gap < gap_shortest_us) gap_shortest_us = gap;
        if (gap > gap_longest_us) gap_longest_us = gap;
        int64_t bin = gap / GAP_BIN_US;
        gap_bins[bin < GAP_BINS ? bin : GAP_BINS - 1]++;
        gaps++;
    } else {
        first_report_us = now;
    }
    last_report_us = now;
}

void count_good_report() {
    last_report_ms = monotonic_ms();
    rate_count++;
    count_gap();
    good_reports++;
}

int64_t gap_median_us() {
    if (gaps == 0) return -1;
    int seen = 0;
    for (int i = 0; i < GAP_BINS; i++) {
        seen += gap_bins[i];
        if (2 * seen >= gaps) return i * GAP_BIN_US + GAP_BIN_US / 2;
    }
    return -1;
}

void count_short_report() {
    last_report_ms = monotonic_ms();
    reports_bad_short++;
}

void count_long_report() {
    last_report_ms = monotonic_ms();
    reports_bad_long++;
}

void count_failed_input() {
    reports_bad_failed++;
}

void count_answered() {
    reports_answered++;
    output_stuck = false;
}

void count_not_taken() {
    outputs_not_taken++;
    output_stuck = true;
}

void count_output_error() {
    output_errors++;
    output_stuck = false;
}

void count_unplug() {
    pendant_unplugged = true;
}

void count_output_unplug() {
    pendant_unplugged = true;
    output_stuck = false;
}

// A window that ended more than a second ago saw no report at all in its last second.
void tally_clock_step() {
    int64_t now = monotonic_ms();
    if (now - rate_window_ms >= 1000) {
        report_rate = now - rate_window_ms < 2000 ? rate_count : 0;
        rate_count = 0;
        rate_window_ms = now;
    }
    int64_t quiet = now - last_report_ms;
    silent_seconds = quiet >= SILENCE_MS ? static_cast<int>(quiet / 1000) : 0;
}

int reports_bad() {
    return reports_bad_short + reports_bad_long + reports_bad_failed;
}

int transfer_errors() {
    return reports_bad_failed + output_errors;
}
