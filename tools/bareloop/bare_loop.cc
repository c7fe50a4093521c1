// The plainest client of the pendant: it opens the device in the same order as
// lumtra and then does nothing but one blocking interrupt IN and one blocking
// interrupt OUT per report. It is the yardstick for the component's system calls
// per report, and the first client of the emulated pendant.
//
// Usage: bare_loop [REPORTS [TIMEOUT_MS]]
//   REPORTS     0 or absent: run until a transfer fails
//   TIMEOUT_MS  per transfer, 0 or absent: wait for ever (libusb cancels a transfer
//               that times out, so a timeout exercises URB cancellation)
//
// Each output report echoes the input report in bytes 0-7 and carries a rolling
// counter in byte 17, so that whoever watches the OUT endpoint can pair reports.
// Prints "open" once the interface is claimed, then "done N" after N reports.
// Exit status: 0 after N reports, 1 if opening fails, 2 if a transfer fails.

#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t kVendor = 0x04d8;
constexpr uint16_t kProduct = 0xfce2;
constexpr unsigned char kEpIn = 0x81;
constexpr unsigned char kEpOut = 0x01;
constexpr int kInSize = 8;
constexpr int kOutSize = 20;

int fail(const char *what, int rc) {
    std::fprintf(stderr, "bare_loop: %s: %s\n", what, libusb_error_name(rc));
    return rc;
}

libusb_device_handle *open_match(libusb_context *ctx) {
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) {
        fail("get_device_list", static_cast<int>(n));
        return nullptr;
    }
    libusb_device_handle *handle = nullptr;
    for (ssize_t i = 0; i < n && handle == nullptr; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
        if (desc.idVendor != kVendor || desc.idProduct != kProduct) continue;
        int rc = libusb_open(list[i], &handle);
        if (rc != 0) fail("open", rc);
    }
    libusb_free_device_list(list, 1);
    if (handle == nullptr) std::fprintf(stderr, "bare_loop: no pendant\n");
    return handle;
}

// Mirrors the component: detach only a bound driver, configure, claim.
bool take_interface(libusb_device_handle *handle) {
    int rc = libusb_kernel_driver_active(handle, 0);
    if (rc < 0) return fail("kernel_driver_active", rc), false;
    if (rc == 1 && (rc = libusb_detach_kernel_driver(handle, 0)) != 0)
        return fail("detach_kernel_driver", rc), false;
    if ((rc = libusb_set_configuration(handle, 1)) != 0)
        return fail("set_configuration", rc), false;
    if ((rc = libusb_claim_interface(handle, 0)) != 0) return fail("claim_interface", rc), false;
    return true;
}

bool one_report(libusb_device_handle *handle, unsigned counter, unsigned timeout_ms) {
    unsigned char in[kInSize] = {};
    unsigned char out[kOutSize] = {};
    int got = 0;
    int rc = libusb_interrupt_transfer(handle, kEpIn, in, kInSize, &got, timeout_ms);
    if (rc != 0) return fail("in", rc), false;
    std::memcpy(out, in, static_cast<size_t>(got));
    out[17] = static_cast<unsigned char>(counter);
    int sent = 0;
    rc = libusb_interrupt_transfer(handle, kEpOut, out, kOutSize, &sent, timeout_ms);
    if (rc != 0) return fail("out", rc), false;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    unsigned long reports = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
    unsigned timeout_ms = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
    libusb_context *ctx = nullptr;
    int rc = libusb_init(&ctx);
    if (rc != 0) return fail("init", rc), 1;
    libusb_device_handle *handle = open_match(ctx);
    if (handle == nullptr || !take_interface(handle)) {
        if (handle != nullptr) libusb_close(handle);
        libusb_exit(ctx);
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    unsigned long done = 0;
    bool ok = true;
    while (ok && (reports == 0 || done < reports)) {
        ok = one_report(handle, static_cast<unsigned>(done), timeout_ms);
        if (ok) ++done;
    }
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(ctx);
    std::printf("done %lu\n", done);
    return ok ? 0 : 2;
}
