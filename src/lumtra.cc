// lumtra: a user-space LinuxCNC HAL component for a USB pendant with hand wheel and display.
// Start-up in order, then one report cycle per pendant report until a stop signal.
#include <hal.h> // hal_ready, hal_exit

#include <cstdio> // fprintf

#include "check/check.h"          // run_check
#include "frame/command_line.h"   // read_command_line, print_help, print_version
#include "frame/direction_pins.h" // drop_direction_pins
#include "frame/hal_setup.h"      // hal_setup
#include "frame/kept_outputs.h"   // take_kept_outputs
#include "frame/pins.h"           // hal_pins, hal_comp_id
#include "frame/ready_note.h"     // take_keeper_note, say_ready
#include "frame/refusal.h"        // say_refusal, forget_refusal
#include "frame/start_error.h"    // start_error, start_failed, print_start_error
#include "frame/stop_signal.h"    // catch_stop_signals, on_stop, end_stop_watch, stop_requested
#include "frame/usb_link.h"       // usb_*
#include "record/ring.h"          // record_lost, record_connected, record_silent
#include "record/writer.h"        // start_recorder
#include "report_cycle.h"         // report_cycle, safe_outputs

// Every end after hal_init removes the component from the HAL, so that it can be started
// again at once. The HAL is left before the pendant is given back to the kernel's driver,
// whose re-probe takes most of a second on a real bus: `halcmd unload` waits for the
// component, not for the driver. The interface is free before that, for the next start.
static int end_run(int status) {
    end_stop_watch();
    usb_release_pendant();
    if (hal_comp_id > 0) hal_exit(hal_comp_id);
    usb_end();
    if (start_failed()) return print_start_error();
    return status;
}

static int end_start_with_usb_failure() {
    start_error("%s", usb_failure());
    return end_run(1);
}

static void pendant_found() {
    forget_refusal();
    *hal_pins->is_connected = 1;
    record_connected();
    fprintf(stderr, "lumtra: pendant connected\n");
}

// For as long as it takes; a pendant that is there but refused (no permission yet,
// held by another program) is tried again every second, each refusal said once. After a
// loss the first search comes within a second, hotplug or not: a pendant that failed may
// still be on the bus.
static void wait_for_pendant(bool search_soon) {
    bool refused = false;
    while (!stop_requested) {
        usb_await_pendant(refused || search_soon);
        search_soon = false;
        if (stop_requested) return;
        switch (usb_open_pendant()) {
        case PENDANT_OPEN: pendant_found(); return;
        case PENDANT_ABSENT:
            forget_refusal();
            refused = false;
            break;
        case PENDANT_REFUSED:
        case USB_UNLISTED:
            say_refusal();
            refused = true;
            break;
        }
    }
}

static void pendant_lost() {
    safe_outputs();
    record_lost();
    usb_close_pendant();
    fprintf(stderr, "lumtra: pendant disconnected, waiting for it\n");
    wait_for_pendant(true);
}

// A pendant that is plugged in but says nothing is no pendant to the operator: its e-stop
// cannot act. lumtra.is-connected says so, so that the guard tells this from a lumtra
// that stopped running; the next report sets it again.
static void pendant_silent() {
    drop_direction_pins();
    *hal_pins->is_connected = 0;
    record_silent();
    fprintf(stderr, "lumtra: no report from the pendant for a second\n");
}

static void run_reports() {
    while (!stop_requested) {
        switch (usb_exchange_reports(report_cycle)) {
        case LINK_STOPPED: break;
        case PENDANT_SILENT: pendant_silent(); break;
        case LINK_LOST: pendant_lost(); break;
        }
    }
}

// LinuxCNC starts with or without the pendant, and with a pendant it may not open yet
// (a node that udev gives its group a moment after it appears, a program that still
// holds it): either way the component is ready with every output as after a lost
// pendant, and opens the pendant when it can. Only a USB stack that cannot even list
// its devices ends the start.
static bool open_pendant_at_start() {
    LinkOpen found = usb_open_pendant();
    switch (found) {
    case PENDANT_OPEN:
        *hal_pins->is_connected = 1;
        record_connected();
        return true;
    case USB_UNLISTED: return false;
    case PENDANT_REFUSED: say_refusal(); break;
    case PENDANT_ABSENT:
        fprintf(stderr, "lumtra: no pendant 04d8:fce2 plugged in; waiting for it\n");
        break;
    }
    safe_outputs();
    wait_for_pendant(found == PENDANT_REFUSED);
    return true;
}

int main(int argc, char **argv) {
    switch (read_command_line(argc, argv)) {
    case SHOW_HELP: print_help(); return 0;
    case SHOW_VERSION: print_version(); return 0;
    case RUN_CHECK: return run_check();
    case BAD_ARGUMENT: return print_start_error();
    case RUN_COMPONENT: break;
    }
    start_recorder(); // before any other thread, so that none of them takes SIGUSR1
    catch_stop_signals();
    take_keeper_note();
    hal_setup();
    if (start_failed()) return end_run(1);
    take_kept_outputs();
    hal_ready(hal_comp_id);
    say_ready();
    if (!usb_start()) return end_start_with_usb_failure();
    on_stop(usb_wake);
    if (!open_pendant_at_start()) return end_start_with_usb_failure();
    run_reports();
    // Nothing the pendant commanded may outlive the component in the HAL's signals.
    safe_outputs();
    return end_run(0);
}
