// The check never touches the HAL, so that it works with LinuxCNC stopped and leaves a
// running one alone: everything it does is between libusb, the pendant and the terminal.
#include "check/check.h"

#include <libusb-1.0/libusb.h>

#include <cstdio> // printf

#include "check/find.h"        // open_pendant_for_check, give_back_pendant
#include "check/live_view.h"   // live_start, live_end
#include "check/report_loop.h" // check_reports
#include "check/summary.h"     // print_summary
#include "check/tally.h"       // reports_answered
#include "frame/command_line.h" // record_path
#include "frame/stop_signal.h" // catch_stop_signals, end_stop_watch
#include "record/writer.h"      // start_recorder, write_recording_to

static libusb_context *usb;

static int end_check(int status) {
    if (usb) libusb_exit(usb);
    end_stop_watch();
    return status;
}

int run_check() {
    // Before libusb starts its thread, so that the signals reach only the watcher, and
    // SIGUSR1 (pkill -USR1 -x lumtra reaches a check too) the recorder's writer.
    start_recorder();
    catch_stop_signals();
    int r = libusb_init(&usb);
    if (r < 0) {
        usb = nullptr;
        printf("lumtra --check: libusb_init failed: %s\n", libusb_error_name(r));
        return end_check(1);
    }
    if (!open_pendant_for_check(usb)) return end_check(1);
    printf("lumtra --check: reading its reports; work every control, then Ctrl-C\n");
    fflush(stdout);
    live_start();
    check_reports(check_pendant);
    live_end();
    bool given_back = give_back_pendant();
    print_summary(given_back);
    bool recorded = !record_path || write_recording_to(record_path);
    return end_check(reports_answered > 0 && recorded ? 0 : 1);
}
