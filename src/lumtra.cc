// lumtra: a user-space LinuxCNC HAL component for a USB pendant with hand wheel and display.
// Start-up in order, then one report cycle per pendant report until a stop signal.
#include <hal.h> // hal_ready, hal_exit

#include <cstdio> // fprintf

#include "frame/hal_setup.h"    // hal_setup
#include "frame/pins.h"         // hal_pins, hal_comp_id
#include "frame/safe_outputs.h" // safe_outputs
#include "frame/start_error.h"  // start_error, start_failed, print_start_error
#include "frame/stop_signal.h"  // catch_stop_signals, stop_requested
#include "frame/usb_link.h"     // usb_*
#include "report_cycle.h"       // report_cycle

// Every end after hal_init removes the component from the HAL, so that it can be started
// again at once.
static int end_run(int status) {
    usb_end();
    if (hal_comp_id > 0) hal_exit(hal_comp_id);
    if (start_failed()) return print_start_error();
    return status;
}

static int end_start_with_usb_failure() {
    start_error("%s", usb_failure());
    return end_run(1);
}

static void pendant_lost() {
    safe_outputs();
    usb_close_pendant();
    fprintf(stderr, "lumtra: pendant disconnected, waiting for it\n");
}

// About once a second, for as long as it takes; a stop signal ends the wait.
static void wait_for_pendant() {
    while (!stop_requested) {
        for (int slice = 0; slice < 5 && !stop_requested; slice++)
            usb_pause(200);
        if (stop_requested) return;
        if (usb_open_pendant() == PENDANT_OPEN) {
            *hal_pins->is_connected = 1;
            fprintf(stderr, "lumtra: pendant connected\n");
            return;
        }
    }
}

static void run_reports() {
    while (!stop_requested) {
        switch (usb_read_report()) {
        case REPORT_READ:
            report_cycle();
            usb_send_report();
            break;
        case NO_REPORT: break;
        case LINK_LOST:
            pendant_lost();
            wait_for_pendant();
            break;
        }
    }
}

int main() {
    catch_stop_signals();
    hal_setup();
    if (start_failed()) return end_run(1);
    hal_ready(hal_comp_id);
    if (!usb_start()) return end_start_with_usb_failure();
    switch (usb_open_pendant()) {
    case PENDANT_ABSENT: return end_run(0);
    case PENDANT_REFUSED: return end_start_with_usb_failure();
    case PENDANT_OPEN: break;
    }
    *hal_pins->is_connected = 1;
    run_reports();
    // Nothing the pendant commanded may outlive the component in the HAL's signals.
    safe_outputs();
    return end_run(0);
}
