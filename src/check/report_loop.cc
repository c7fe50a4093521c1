// Synchronous transfers with short timeouts: the loop looks at the stop flag at least
// every IN_WAIT_MS + OUT_WAIT_MS, however the pendant behaves.
#include "check/report_loop.h"

#include <libusb-1.0/libusb.h>

#include <cstdint> // uint8_t

#include "check/answer.h"      // compose_answer, ANSWER_SIZE
#include "check/inputs.h"      // take_inputs, IN_REPORT_SIZE
#include "check/live_view.h"   // show_live, show_event
#include "check/summary.h"     // note_seen
#include "check/tally.h"       // count_*, reports_bad, pendant_unplugged
#include "frame/clock.h"       // pause_ms
#include "frame/pendant_usb.h" // IN_ENDPOINT, OUT_ENDPOINT
#include "frame/stop_signal.h" // stop_requested
#include "record/ring.h"        // record_check_report

constexpr int IN_WAIT_MS = 100;      // a report, or a look at the clock and the stop flag
constexpr int OUT_WAIT_MS = 250;     // a pendant that does not take its report by then
constexpr int RETRY_PAUSE_MS = 20;   // failed transfers return at once: do not spin on them
constexpr int IN_BUFFER = 64;        // room for a report longer than 8 bytes, to see it as one
constexpr int BAD_EVENTS_SHOWN = 20; // then only counted, for the summary

static libusb_device_handle *handle;
static uint8_t in_raw[IN_BUFFER];
static uint8_t out_raw[ANSWER_SIZE];

static bool show_bad_event() {
    return reports_bad() <= BAD_EVENTS_SHOWN;
}

static void answer_report() {
    compose_answer(out_raw);
    int sent = 0;
    int r =
        libusb_interrupt_transfer(handle, OUT_ENDPOINT, out_raw, ANSWER_SIZE, &sent, OUT_WAIT_MS);
    if (r == 0 && sent == ANSWER_SIZE) {
        count_answered();
    } else if (r == LIBUSB_ERROR_TIMEOUT) {
        count_not_taken();
    } else if (r == LIBUSB_ERROR_NO_DEVICE) {
        count_output_unplug();
    } else {
        count_output_error();
        if (r == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle, OUT_ENDPOINT);
        show_event("output report failed: %s", libusb_error_name(r));
    }
}

static void good_report() {
    count_good_report();
    take_inputs(in_raw);
    note_seen();
    answer_report();
    record_check_report(in_raw, IN_REPORT_SIZE, out_raw);
}

// Bad input is counted and shown, never decoded: a short report must not pass for a
// button or a wheel turn.
static void bad_length(int got) {
    record_check_report(in_raw, got, out_raw);
    if (got < IN_REPORT_SIZE) {
        count_short_report();
        if (show_bad_event()) show_event("bad report: %d bytes (short), not decoded", got);
    } else {
        count_long_report();
        if (show_bad_event()) show_event("bad report: %d bytes (long), not decoded", got);
    }
}

static void failed_input(int r) {
    if (r == LIBUSB_ERROR_NO_DEVICE) {
        count_unplug();
        return;
    }
    count_failed_input();
    if (show_bad_event()) show_event("bad report: transfer failed: %s", libusb_error_name(r));
    if (r == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle, IN_ENDPOINT);
    pause_ms(RETRY_PAUSE_MS);
}

static void one_input() {
    int got = 0;
    int r = libusb_interrupt_transfer(handle, IN_ENDPOINT, in_raw, IN_BUFFER, &got, IN_WAIT_MS);
    if (r == LIBUSB_ERROR_TIMEOUT && got == 0) return;
    if (r != 0 && r != LIBUSB_ERROR_TIMEOUT) return failed_input(r);
    if (got == IN_REPORT_SIZE && r == 0) return good_report();
    bad_length(got);
}

void check_reports(libusb_device_handle *pendant) {
    handle = pendant;
    tally_start();
    while (!stop_requested && !pendant_unplugged) {
        one_input();
        tally_clock_step();
        show_live();
    }
    if (pendant_unplugged) show_event("the pendant was unplugged");
}
