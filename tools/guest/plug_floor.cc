// The floor under lumtra's plug-to-first-output time: the least a libusb program must do
// between the pendant's arrival and its first output report. It waits for libusb's
// hotplug event, opens the device as lumtra does (detach the kernel's driver, set the
// configuration, claim), reads one input report and answers it with one output report.
//
// Usage: plug_floor [TIMEOUT_S]
// Prints "waiting" once the hotplug callback is registered, then "done" after the
// output report. Exit status: 0 done, 1 failure, 3 no arrival within the timeout.
#include <libusb.h>

#include <cstdio>  // printf
#include <cstdlib> // strtol
#include <ctime>   // time

namespace {

constexpr uint16_t VENDOR = 0x04d8;
constexpr uint16_t PRODUCT = 0xfce2;
constexpr unsigned char EP_IN = 0x81;
constexpr unsigned char EP_OUT = 0x01;

libusb_device *arrived;

int LIBUSB_CALL on_arrival(libusb_context *, libusb_device *dev, libusb_hotplug_event, void *) {
    if (!arrived) arrived = libusb_ref_device(dev);
    return 1; // one arrival is all it waits for
}

int fail(const char *what, int rc) {
    fprintf(stderr, "plug_floor: %s: %s\n", what, libusb_error_name(rc));
    return 1;
}

int first_exchange(libusb_device_handle *handle) {
    int rc = libusb_kernel_driver_active(handle, 0);
    if (rc == 1 && (rc = libusb_detach_kernel_driver(handle, 0)) != 0) return fail("detach", rc);
    if ((rc = libusb_set_configuration(handle, 1)) != 0) return fail("set_configuration", rc);
    if ((rc = libusb_claim_interface(handle, 0)) != 0) return fail("claim_interface", rc);
    unsigned char in[8] = {};
    unsigned char out[20] = {};
    int got = 0;
    if ((rc = libusb_interrupt_transfer(handle, EP_IN, in, sizeof in, &got, 5000)) != 0)
        return fail("input report", rc);
    if ((rc = libusb_interrupt_transfer(handle, EP_OUT, out, sizeof out, &got, 5000)) != 0)
        return fail("output report", rc);
    libusb_release_interface(handle, 0);
    libusb_attach_kernel_driver(handle, 0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    long timeout_s = argc > 1 ? strtol(argv[1], nullptr, 10) : 30;
    libusb_context *ctx = nullptr;
    int rc = libusb_init(&ctx);
    if (rc != 0) return fail("init", rc);
    rc = libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                          static_cast<libusb_hotplug_flag>(0), VENDOR, PRODUCT,
                                          LIBUSB_HOTPLUG_MATCH_ANY, on_arrival, nullptr, nullptr);
    if (rc != LIBUSB_SUCCESS) return fail("hotplug", rc);
    printf("waiting\n");
    fflush(stdout);
    time_t until = time(nullptr) + timeout_s;
    while (!arrived && time(nullptr) < until) {
        timeval tv = {1, 0};
        libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    }
    if (!arrived) return 3;
    libusb_device_handle *handle = nullptr;
    rc = libusb_open(arrived, &handle);
    libusb_unref_device(arrived);
    if (rc != 0) return fail("open", rc);
    int status = first_exchange(handle);
    libusb_close(handle);
    libusb_exit(ctx);
    if (status == 0) printf("done\n");
    return status;
}
