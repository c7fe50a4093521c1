// The USB link: libusb's asynchronous transfers driven from this thread, so that every
// wait is bounded and a stop signal ends it (libusb's synchronous calls retry on EINTR).
#include "frame/usb_link.h"

#include <libusb-1.0/libusb.h>

#include <cstdarg> // va_list
#include <cstdint> // int64_t
#include <cstdio>  // vsnprintf
#include <cstring> // memcpy
#include <ctime>   // clock_gettime, nanosleep

#include "frame/cycle_state.h" // in_buf, out_buf, pendant_opened
#include "frame/stop_signal.h" // stop_requested

constexpr uint16_t PENDANT_VENDOR = 0x04D8;
constexpr uint16_t PENDANT_PRODUCT = 0xFCE2;
constexpr int PENDANT_CONFIGURATION = 1;
constexpr int PENDANT_INTERFACE = 0;
constexpr unsigned char IN_ENDPOINT = 0x81;
constexpr unsigned char OUT_ENDPOINT = 0x01;

constexpr int WAIT_SLICE_MS = 200;     // longest sleep in libusb; bounds the reply to a signal
constexpr int OUTPUT_LIMIT_MS = 250;   // a pendant that does not take its report within this
constexpr int CANCEL_LIMIT_MS = 250;   // a cancelled transfer must have come back by then
constexpr int FAILING_LIMIT_MS = 1000; // input failing this long means the pendant is lost
constexpr int RETRY_PAUSE_MS = 20;     // failed transfers return at once: do not spin on them

static libusb_context *usb_ctx;
static libusb_device_handle *pendant;
static libusb_transfer *in_transfer;
static libusb_transfer *out_transfer;
static uint8_t in_raw[IN_REPORT_SIZE]; // receives the transfer; in_buf gets only whole reports
static int in_done = 1;                // 1: no input transfer is in flight
static int out_done = 1;               // 1: no output transfer is in flight
static bool failing;                   // input transfers have failed since failing_since
static int64_t failing_since_ms;
static char failure[200]; // why the last start or open failed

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

// 64 bits: on the 32-bit target a long of milliseconds since boot overflows in 24 days.
static int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void usb_pause(long ms) {
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

static void LIBUSB_CALL transfer_finished(libusb_transfer *transfer) {
    *static_cast<int *>(transfer->user_data) = 1;
}

// Runs libusb's event handling until the transfer is back, the time is up, or a stop
// is requested. A signal interrupts the poll inside, so the flag is seen at once.
static void wait_transfer(int *done, long limit_ms) {
    int64_t until = now_ms() + limit_ms;
    while (!*done && !stop_requested) {
        int64_t left = until - now_ms();
        if (left <= 0) return;
        if (left > WAIT_SLICE_MS) left = WAIT_SLICE_MS;
        timeval tv = {0, static_cast<suseconds_t>(left * 1000)};
        libusb_handle_events_timeout_completed(usb_ctx, &tv, done);
    }
}

static void cancel_transfer(libusb_transfer *transfer, int *done) {
    if (*done) return;
    libusb_cancel_transfer(transfer);
    int64_t until = now_ms() + CANCEL_LIMIT_MS;
    while (!*done && now_ms() < until) {
        timeval tv = {0, 50 * 1000};
        libusb_handle_events_timeout_completed(usb_ctx, &tv, done);
    }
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
        return PENDANT_REFUSED;
    }
    LinkOpen result = PENDANT_ABSENT;
    for (ssize_t i = 0; i < n && result == PENDANT_ABSENT; i++) {
        if (!is_pendant(list[i])) continue;
        int r = libusb_open(list[i], &pendant);
        if (r < 0) {
            link_failed("cannot open pendant %04x:%04x on bus %d device %d: %s", PENDANT_VENDOR,
                        PENDANT_PRODUCT, libusb_get_bus_number(list[i]),
                        libusb_get_device_address(list[i]), libusb_error_name(r));
            pendant = nullptr;
            result = PENDANT_REFUSED;
        } else {
            result = PENDANT_OPEN;
        }
    }
    libusb_free_device_list(list, 1);
    return result;
}

// The kernel's HID driver holds the interface of a freshly plugged pendant.
static bool claim_pendant() {
    if (libusb_kernel_driver_active(pendant, PENDANT_INTERFACE) == 1)
        libusb_detach_kernel_driver(pendant, PENDANT_INTERFACE);
    int r = libusb_set_configuration(pendant, PENDANT_CONFIGURATION);
    if (r < 0) {
        link_failed("cannot set configuration %d of the pendant: %s", PENDANT_CONFIGURATION,
                    libusb_error_name(r));
        return false;
    }
    r = libusb_claim_interface(pendant, PENDANT_INTERFACE);
    if (r < 0) {
        link_failed("cannot claim interface %d of the pendant: %s", PENDANT_INTERFACE,
                    libusb_error_name(r));
        return false;
    }
    return true;
}

LinkOpen usb_open_pendant() {
    LinkOpen found = open_first_pendant();
    if (found != PENDANT_OPEN) return found;
    if (!claim_pendant()) {
        libusb_close(pendant);
        pendant = nullptr;
        return PENDANT_REFUSED;
    }
    failing = false;
    pendant_opened();
    return PENDANT_OPEN;
}

// The error tells a pendant that is gone from one that failed this once.
static int submit_input() {
    libusb_fill_interrupt_transfer(in_transfer, pendant, IN_ENDPOINT, in_raw, IN_REPORT_SIZE,
                                   transfer_finished, &in_done, 0);
    in_done = 0;
    int r = libusb_submit_transfer(in_transfer);
    if (r != 0) in_done = 1;
    return r;
}

// A failure now and then is noise on the bus; a pendant that fails for a whole second,
// or says it is gone, is lost.
static LinkRead input_failed(bool gone) {
    if (gone) return LINK_LOST;
    int64_t t = now_ms();
    if (!failing) {
        failing = true;
        failing_since_ms = t;
    }
    if (t - failing_since_ms >= FAILING_LIMIT_MS) return LINK_LOST;
    usb_pause(RETRY_PAUSE_MS);
    return NO_REPORT;
}

static LinkRead finished_input() {
    switch (in_transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        // A pendant that only sends short reports is as lost as one that sends none: it
        // must not keep a continuous jog alive on the last good report.
        if (in_transfer->actual_length < IN_REPORT_SIZE) return input_failed(false);
        failing = false;
        memcpy(in_buf, in_raw, IN_REPORT_SIZE);
        return REPORT_READ;
    case LIBUSB_TRANSFER_NO_DEVICE: return input_failed(true);
    case LIBUSB_TRANSFER_STALL: libusb_clear_halt(pendant, IN_ENDPOINT); return input_failed(false);
    default: return input_failed(false);
    }
}

// The input transfer stays in flight across calls: a pendant that is quiet costs one
// wake-up per slice, not a cancel and a resubmit.
LinkRead usb_read_report() {
    if (in_done) {
        // Unplugged between two reports, the pendant is gone before a transfer can say so.
        int r = submit_input();
        if (r != 0) return input_failed(r == LIBUSB_ERROR_NO_DEVICE);
    }
    wait_transfer(&in_done, WAIT_SLICE_MS);
    if (!in_done) {
        // A quiet slice ends a run of failures: two faults a while apart are not a
        // pendant that keeps failing.
        failing = false;
        return NO_REPORT;
    }
    return finished_input();
}

void usb_send_report() {
    // A report whose cancel never came back is still libusb's: this one is dropped rather
    // than submitted on top of it.
    if (!out_done) return;
    libusb_fill_interrupt_transfer(out_transfer, pendant, OUT_ENDPOINT, out_buf, OUT_REPORT_SIZE,
                                   transfer_finished, &out_done, 0);
    out_done = 0;
    if (libusb_submit_transfer(out_transfer) != 0) {
        out_done = 1;
        return;
    }
    wait_transfer(&out_done, OUTPUT_LIMIT_MS);
    cancel_transfer(out_transfer, &out_done);
    if (out_transfer->status == LIBUSB_TRANSFER_STALL) libusb_clear_halt(pendant, OUT_ENDPOINT);
}

void usb_close_pendant() {
    if (!pendant) return;
    cancel_transfer(in_transfer, &in_done);
    cancel_transfer(out_transfer, &out_done);
    libusb_release_interface(pendant, PENDANT_INTERFACE);
    libusb_close(pendant);
    pendant = nullptr;
}

void usb_end() {
    usb_close_pendant();
    if (!usb_ctx) return;
    // A transfer the pendant never gave back is left alone rather than freed under libusb.
    if (in_done) libusb_free_transfer(in_transfer);
    if (out_done) libusb_free_transfer(out_transfer);
    libusb_exit(usb_ctx);
    usb_ctx = nullptr;
}
