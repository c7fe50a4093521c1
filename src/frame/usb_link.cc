// The USB link: libusb's asynchronous transfers driven from this thread, so that every
// wait ends on a report, a device event or a stop (libusb's synchronous calls retry on
// EINTR and cannot be woken).
#include "frame/usb_link.h"

#include <libusb-1.0/libusb.h>

#include <cstdarg> // va_list
#include <cstdint> // int64_t
#include <cstdio>  // vsnprintf
#include <cstring> // memcpy
#include <ctime>   // timeval

#include "frame/clock.h"        // monotonic_ms, pause_ms
#include "frame/cycle_state.h"  // in_buf, out_buf, pendant_opened
#include "frame/heartbeat.h"    // beat_due_ms, heard_ms, heartbeat_step
#include "frame/pendant_info.h" // describe_pendant
#include "frame/pendant_usb.h"  // PENDANT_*, IN_ENDPOINT, OUT_ENDPOINT
#include "frame/stop_signal.h"  // stop_requested

constexpr int OUTPUT_LIMIT_MS = 250;   // a pendant that does not take its report within this
constexpr int CANCEL_LIMIT_MS = 250;   // a cancelled transfer must have come back by then
constexpr int FAILING_LIMIT_MS = 1000; // input failing this long means the pendant is lost
constexpr int QUIET_GAP_MS = 200;      // a failure this long after the last one starts a new run
constexpr int RETRY_PAUSE_MS = 20;     // failed transfers return at once: do not spin on them
constexpr int SEARCH_PAUSE_MS = 1000;  // between searches where no hotplug event tells
// A working pendant reports at least twice a second (its clock bit has a half-second
// phase): a second with none is two missed phases.
constexpr int SILENCE_LIMIT_MS = 1000;
constexpr int64_t NO_DEADLINE = -1;
// A beat found due this much later than it was means that this process did not run (a
// stop, a starved machine): the time it lost was not the pendant's silence.
constexpr int LATE_BEAT_MS = 100;

// Where one transfer stands. Each transfer has its own, set where it is submitted or
// cancelled and cleared only by its own completion, so that a completion, or the wait
// for one, can never be taken for another transfer's.
enum TransferState {
    TRANSFER_IDLE,       // not submitted, or its completion has run
    TRANSFER_IN_FLIGHT,  // submitted, its completion not yet run
    TRANSFER_CANCELLING, // cancelled, its completion awaited
    TRANSFER_ABANDONED,  // its cancel never came back: libusb's until it completes
};

static libusb_context *usb_ctx;
static libusb_device_handle *pendant;
static libusb_transfer *in_transfer;
static libusb_transfer *out_transfer;
static uint8_t in_raw[IN_REPORT_SIZE]; // receives the transfer; in_buf gets only whole reports
static TransferState in_state = TRANSFER_IDLE;
static TransferState out_state = TRANSFER_IDLE;
static bool driver_detached; // the kernel's driver held interface 0 and was detached
static bool claimed;         // interface 0 of the open pendant is claimed
static int release_result;   // what libusb_release_interface said when it was let go
static bool hotplug;         // libusb calls pendant_plugged on every arrival
static int arrived;          // 1: a pendant arrived since the last search
static bool failing;         // input transfers have failed since failing_since_ms
static int64_t failing_since_ms;
static int64_t last_failure_ms;
static int64_t silent_after_ms =
    NO_DEADLINE;                // a jog runs: the end of the silence limit, or NO_DEADLINE
static int64_t out_deadline_ms; // the output in flight must be taken by then, or NO_DEADLINE
static bool exchanging;         // completions chain into the next transfer
static int link_event;          // 1: the input failed, for the loop to handle
static int in_submit_error;     // why the last input could not be submitted, or 0
static void (*on_report)();     // runs the report cycle on each complete report
static char failure[200];       // why the last start or open failed

static void link_failed(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void link_failed(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(failure, sizeof failure, format, args);
    va_end(args);
}

const char *usb_failure() {
    return failure;
}

// libusb's name for the error, and for the two a user can do something about, what it
// means and where to find out more: lumtra --check names the holder or the missing step.
static const char *error_text(int r) {
    if (r == LIBUSB_ERROR_BUSY)
        return "LIBUSB_ERROR_BUSY (in use by another program: run lumtra --check)";
    if (r == LIBUSB_ERROR_ACCESS) return "LIBUSB_ERROR_ACCESS (no permission: run lumtra --check)";
    return libusb_error_name(r);
}

static void LIBUSB_CALL input_finished(libusb_transfer *transfer);
static void LIBUSB_CALL output_finished(libusb_transfer *transfer);

static int LIBUSB_CALL pendant_plugged(libusb_context *, libusb_device *, libusb_hotplug_event,
                                       void *) {
    arrived = 1;
    return 0;
}

void usb_wake() {
    libusb_interrupt_event_handler(usb_ctx);
}

// Runs libusb's event handling until *done, a stop, or the deadline. With no deadline
// the poll inside has no timer worth the name: a day, and a report, a device event or a
// stop ends it long before.
static bool handle_events_until(int *done, int64_t deadline_ms) {
    while (!*done && !stop_requested) {
        timeval tv = {86400, 0};
        if (deadline_ms != NO_DEADLINE) {
            int64_t left = deadline_ms - monotonic_ms();
            if (left <= 0) break;
            tv = {static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
        }
        libusb_handle_events_timeout_completed(usb_ctx, &tv, done);
    }
    return *done;
}

// Completions that run meanwhile may submit other transfers, the report cycle's next
// answer among them; only this transfer's own completion ends the wait.
static void cancel_transfer(libusb_transfer *transfer, TransferState *state) {
    if (*state != TRANSFER_IN_FLIGHT) return;
    *state = TRANSFER_CANCELLING;
    libusb_cancel_transfer(transfer);
    int64_t until = monotonic_ms() + CANCEL_LIMIT_MS;
    while (*state == TRANSFER_CANCELLING && monotonic_ms() < until) {
        timeval tv = {0, 50 * 1000};
        libusb_handle_events_timeout(usb_ctx, &tv);
        heartbeat_step(); // a held jog ends by the silence limit, not by the guard
    }
    if (*state == TRANSFER_CANCELLING) *state = TRANSFER_ABANDONED;
}

static void watch_for_pendants() {
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return;
    int r = libusb_hotplug_register_callback(usb_ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                             static_cast<libusb_hotplug_flag>(0), PENDANT_VENDOR,
                                             PENDANT_PRODUCT, LIBUSB_HOTPLUG_MATCH_ANY,
                                             pendant_plugged, nullptr, nullptr);
    hotplug = r == LIBUSB_SUCCESS;
}

bool usb_start() {
    int r = libusb_init(&usb_ctx);
    if (r < 0) {
        link_failed("libusb_init failed: %s", libusb_error_name(r));
        return false;
    }
    in_transfer = libusb_alloc_transfer(0);
    out_transfer = libusb_alloc_transfer(0);
    if (!in_transfer || !out_transfer) {
        link_failed("cannot allocate USB transfers");
        return false;
    }
    // Filled once: only the device handle changes, with each open, and it is set at each
    // submit; libusb writes nothing else back into them but the outcome.
    libusb_fill_interrupt_transfer(in_transfer, nullptr, IN_ENDPOINT, in_raw, IN_REPORT_SIZE,
                                   input_finished, nullptr, 0);
    libusb_fill_interrupt_transfer(out_transfer, nullptr, OUT_ENDPOINT, out_buf, OUT_REPORT_SIZE,
                                   output_finished, nullptr, 0);
    // Before the first search, so that a pendant plugged in during it is not missed.
    watch_for_pendants();
    return true;
}

static bool is_pendant(libusb_device *dev) {
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(dev, &desc) < 0) return false;
    return desc.idVendor == PENDANT_VENDOR && desc.idProduct == PENDANT_PRODUCT;
}

// The list is searched here rather than with libusb_open_device_with_vid_pid, which says
// nothing about why a pendant that is there could not be opened.
static LinkOpen open_first_pendant() {
    libusb_device **list;
    ssize_t n = libusb_get_device_list(usb_ctx, &list);
    if (n < 0) {
        link_failed("cannot list USB devices: %s", libusb_error_name(static_cast<int>(n)));
        return USB_UNLISTED;
    }
    LinkOpen result = PENDANT_ABSENT;
    for (ssize_t i = 0; i < n && result == PENDANT_ABSENT; i++) {
        if (!is_pendant(list[i])) continue;
        int r = libusb_open(list[i], &pendant);
        if (r < 0) {
            link_failed("cannot open pendant %04x:%04x on bus %d device %d: %s", PENDANT_VENDOR,
                        PENDANT_PRODUCT, libusb_get_bus_number(list[i]),
                        libusb_get_device_address(list[i]), error_text(r));
            pendant = nullptr;
            result = PENDANT_REFUSED;
        } else {
            result = PENDANT_OPEN;
        }
    }
    libusb_free_device_list(list, 1);
    return result;
}

// The kernel's HID driver holds the interface of a freshly plugged pendant; it gets it
// back when the pendant is closed.
static bool claim_pendant() {
    driver_detached = libusb_kernel_driver_active(pendant, PENDANT_INTERFACE) == 1 &&
                      libusb_detach_kernel_driver(pendant, PENDANT_INTERFACE) == 0;
    int r = libusb_set_configuration(pendant, PENDANT_CONFIGURATION);
    if (r < 0) {
        link_failed("cannot set configuration %d of the pendant: %s", PENDANT_CONFIGURATION,
                    error_text(r));
        return false;
    }
    r = libusb_claim_interface(pendant, PENDANT_INTERFACE);
    if (r < 0) {
        link_failed("cannot claim interface %d of the pendant: %s", PENDANT_INTERFACE,
                    error_text(r));
        return false;
    }
    return true;
}

// Gives the kernel's driver back the interface, when it had it at the open.
static void give_back_driver(int released) {
    if (driver_detached && released != LIBUSB_ERROR_NO_DEVICE)
        libusb_attach_kernel_driver(pendant, PENDANT_INTERFACE);
    driver_detached = false;
}

LinkOpen usb_open_pendant() {
    LinkOpen found = open_first_pendant();
    if (found != PENDANT_OPEN) return found;
    if (!claim_pendant()) {
        give_back_driver(0);
        libusb_close(pendant);
        pendant = nullptr;
        return PENDANT_REFUSED;
    }
    failing = false;
    silent_after_ms = NO_DEADLINE;
    link_event = 0;
    in_submit_error = 0;
    claimed = true;
    describe_pendant(pendant);
    pendant_opened();
    return PENDANT_OPEN;
}

void usb_await_pendant(bool retry_soon) {
    int64_t deadline = NO_DEADLINE;
    if (retry_soon || !hotplug) deadline = monotonic_ms() + SEARCH_PAUSE_MS;
    handle_events_until(&arrived, deadline);
    arrived = 0;
}

// The error tells a pendant that is gone from one that failed this once.
static int submit_input() {
    in_transfer->dev_handle = pendant;
    in_state = TRANSFER_IN_FLIGHT;
    int r = libusb_submit_transfer(in_transfer);
    if (r != 0) {
        in_state = TRANSFER_IDLE;
        in_submit_error = r;
        link_event = 1;
    }
    return r;
}

// A report whose cancel never came back is still libusb's: the next one is dropped
// rather than submitted on top of it, and the pendant is asked for its next report.
// Its time limit is set by the exchange's loop, the first time it waits with the report
// in flight: that is within the same pass of event handling as this submit, and a
// pendant that takes the report at once, as most do, costs no read of the clock.
static void send_output() {
    if (out_state == TRANSFER_IDLE) {
        out_transfer->dev_handle = pendant;
        out_state = TRANSFER_IN_FLIGHT;
        if (libusb_submit_transfer(out_transfer) == 0) {
            out_deadline_ms = NO_DEADLINE;
            return;
        }
        out_state = TRANSFER_IDLE;
    }
    submit_input();
}

// A complete report runs the cycle and sends its answer from right here, inside libusb's
// event handling, and the answer's completion asks for the next report: one pass of
// event handling per transfer, as few calls as any libusb client can make.
static void LIBUSB_CALL input_finished(libusb_transfer *transfer) {
    in_state = TRANSFER_IDLE;
    if (!exchanging || transfer->status != LIBUSB_TRANSFER_COMPLETED ||
        transfer->actual_length < IN_REPORT_SIZE) {
        link_event = 1;
        return;
    }
    failing = false;
    memcpy(in_buf, in_raw, IN_REPORT_SIZE);
    on_report();
    // The cycle's beat has just read the clock. A silence ends a held jog, and with or
    // without one it tells the guard that the pendant's e-stop cannot act: a timer that
    // runs only while reports come, so a silent pendant costs one wake-up, not one a second.
    silent_after_ms = heard_ms + SILENCE_LIMIT_MS;
    send_output();
}

static void LIBUSB_CALL output_finished(libusb_transfer *transfer) {
    out_state = TRANSFER_IDLE;
    if (!exchanging) return;
    if (transfer->status == LIBUSB_TRANSFER_STALL) libusb_clear_halt(pendant, OUT_ENDPOINT);
    if (in_state == TRANSFER_IDLE) submit_input();
}

// A failure now and then is noise on the bus; a pendant that fails for a whole second,
// or says it is gone, is lost. Failed transfers come back at once, so failures of one
// run follow each other closely; a quiet pendant in between ends the run.
static LinkEnd input_failed(bool gone) {
    if (gone) return LINK_LOST;
    int64_t t = monotonic_ms();
    if (!failing || t - last_failure_ms > QUIET_GAP_MS) {
        failing = true;
        failing_since_ms = t;
    }
    last_failure_ms = t;
    if (t - failing_since_ms >= FAILING_LIMIT_MS) return LINK_LOST;
    pause_ms(RETRY_PAUSE_MS);
    return LINK_STOPPED;
}

// What went wrong with the input, once the callback has said something did. A short
// report counts as a failure: a pendant that only sends short reports must not keep a
// continuous jog alive on the last good one.
static LinkEnd input_went_wrong() {
    link_event = 0;
    if (in_submit_error != 0) {
        int r = in_submit_error;
        in_submit_error = 0;
        return input_failed(r == LIBUSB_ERROR_NO_DEVICE);
    }
    switch (in_transfer->status) {
    case LIBUSB_TRANSFER_NO_DEVICE: return input_failed(true);
    case LIBUSB_TRANSFER_STALL: libusb_clear_halt(pendant, IN_ENDPOINT); return input_failed(false);
    default: return input_failed(false);
    }
}

static bool output_pending() {
    return out_state == TRANSFER_IN_FLIGHT || out_state == TRANSFER_CANCELLING;
}

static int64_t next_deadline() {
    int64_t deadline = silent_after_ms;
    if (out_state == TRANSFER_IN_FLIGHT && (deadline == NO_DEADLINE || out_deadline_ms < deadline))
        deadline = out_deadline_ms;
    if (beat_due_ms != NO_BEAT && (deadline == NO_DEADLINE || beat_due_ms < deadline))
        deadline = beat_due_ms;
    return deadline;
}

// A pendant that does not take its report within the limit holds nothing up: the report
// is cancelled, and its completion asks for the next input as usual; one whose cancel
// never comes back is left to libusb and the next input asked for here.
static void output_overdue() {
    cancel_transfer(out_transfer, &out_state);
    if (out_state == TRANSFER_ABANDONED && in_state == TRANSFER_IDLE) submit_input();
}

// The pendant's silence counts only the time this process could have heard it: a beat
// found late by the time it lost (a stop, a starved machine) moves the silence limit by
// as much. After SIGSTOP and SIGCONT the guard has cut the held jog; a limit run out
// meanwhile would drop the pin and let the next report set it again, which the guard
// takes for a new press. Moved by the lost time and no more, a machine held off the CPU
// for a moment still drops a silent pendant's jog about a second after its last report.
static void count_silence_only_while_running() {
    int64_t lost = monotonic_ms() - beat_due_ms;
    if (silent_after_ms != NO_DEADLINE && lost > LATE_BEAT_MS) silent_after_ms += lost;
}

// Without a jog no beat shows whether this process ran: a silence limit found this late
// means it did not (a stop, a starved machine), and the pendant has its second again from
// now. Its next report, waiting since, comes at once after a SIGCONT.
static bool silence_found_late() {
    int64_t now = monotonic_ms();
    if (beat_due_ms != NO_BEAT || now - silent_after_ms <= LATE_BEAT_MS) return false;
    silent_after_ms = now + SILENCE_LIMIT_MS;
    return true;
}

LinkEnd usb_exchange_reports(void (*cycle)()) {
    on_report = cycle;
    exchanging = true;
    while (!stop_requested) {
        if (link_event) {
            LinkEnd end = input_went_wrong();
            if (end == LINK_LOST) return LINK_LOST;
            continue;
        }
        if (in_state == TRANSFER_IDLE && !output_pending()) {
            submit_input();
            continue;
        }
        if (out_state == TRANSFER_IN_FLIGHT && out_deadline_ms == NO_DEADLINE)
            out_deadline_ms = monotonic_ms() + OUTPUT_LIMIT_MS;
        int64_t deadline = next_deadline();
        timeval tv = {86400, 0};
        if (deadline != NO_DEADLINE) {
            int64_t left = deadline - monotonic_ms();
            if (left <= 0) {
                if (out_state == TRANSFER_IN_FLIGHT && monotonic_ms() >= out_deadline_ms) {
                    output_overdue();
                    continue;
                }
                // A silent pendant with a jog held: the guard must still see this process.
                if (beat_due_ms != NO_BEAT && monotonic_ms() >= beat_due_ms) {
                    count_silence_only_while_running();
                    heartbeat_step();
                    continue;
                }
                if (silence_found_late()) continue;
                silent_after_ms = NO_DEADLINE;
                return PENDANT_SILENT;
            }
            tv = {static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
        }
        libusb_handle_events_timeout_completed(usb_ctx, &tv, &link_event);
    }
    return LINK_STOPPED;
}

// Quick: no completion runs the cycle after this, and no re-probe is waited for.
void usb_release_pendant() {
    exchanging = false;
    if (!claimed) return;
    cancel_transfer(in_transfer, &in_state);
    cancel_transfer(out_transfer, &out_state);
    release_result = libusb_release_interface(pendant, PENDANT_INTERFACE);
    claimed = false;
}

// The pendant is left as it was found: a driver detached at the open is given back,
// unless the pendant is gone and there is nothing to give it back to.
void usb_close_pendant() {
    usb_release_pendant();
    if (!pendant) return;
    give_back_driver(release_result);
    libusb_close(pendant);
    pendant = nullptr;
}

void usb_end() {
    usb_close_pendant();
    if (!usb_ctx) return;
    // A transfer the pendant never gave back is left alone rather than freed under libusb.
    if (in_state == TRANSFER_IDLE) libusb_free_transfer(in_transfer);
    if (out_state == TRANSFER_IDLE) libusb_free_transfer(out_transfer);
    libusb_exit(usb_ctx);
    usb_ctx = nullptr;
}
