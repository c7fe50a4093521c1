// The floor of any libusb pendant loop: the same open sequence as lumtra, then one
// interrupt IN and one interrupt OUT transfer, allocated once and resubmitted from
// their callbacks, driven by libusb's event handling on this one thread, with nothing
// computed in between. What lumtra costs beyond this is its own work.
//
// Usage: async_loop REPORTS
//   REPORTS  ends after this many reports answered (0: until a transfer fails)
// Prints "open" once the interface is claimed, then "done N". Exit status: 0 after N
// reports, 1 if opening fails, 2 if a transfer fails.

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

unsigned char in_buf[kInSize];
unsigned char out_buf[kOutSize];
libusb_transfer *in_transfer;
libusb_transfer *out_transfer;
unsigned long reports;
unsigned long done;
int finished; // 1 once the loop must end
bool failed;

void stop(bool with_failure) {
    failed = with_failure;
    finished = 1;
}

void LIBUSB_CALL out_done(libusb_transfer *t) {
    if (t->status != LIBUSB_TRANSFER_COMPLETED) return stop(true);
    ++done;
    if (reports != 0 && done >= reports) return stop(false);
    if (libusb_submit_transfer(in_transfer) != 0) stop(true);
}

void LIBUSB_CALL in_done(libusb_transfer *t) {
    if (t->status != LIBUSB_TRANSFER_COMPLETED) return stop(true);
    out_buf[17] = static_cast<unsigned char>(done);
    if (libusb_submit_transfer(out_transfer) != 0) stop(true);
}

libusb_device_handle *open_pendant(libusb_context *ctx) {
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) return nullptr;
    libusb_device_handle *handle = nullptr;
    for (ssize_t i = 0; i < n && handle == nullptr; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
        if (desc.idVendor == kVendor && desc.idProduct == kProduct) libusb_open(list[i], &handle);
    }
    libusb_free_device_list(list, 1);
    if (handle == nullptr) return nullptr;
    if (libusb_kernel_driver_active(handle, 0) == 1) libusb_detach_kernel_driver(handle, 0);
    if (libusb_set_configuration(handle, 1) != 0 || libusb_claim_interface(handle, 0) != 0) {
        libusb_close(handle);
        return nullptr;
    }
    return handle;
}

} // namespace

int main(int argc, char **argv) {
    reports = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
    libusb_context *ctx = nullptr;
    if (libusb_init(&ctx) != 0) return 1;
    libusb_device_handle *handle = open_pendant(ctx);
    if (handle == nullptr) {
        std::fprintf(stderr, "async_loop: cannot open the pendant\n");
        libusb_exit(ctx);
        return 1;
    }
    in_transfer = libusb_alloc_transfer(0);
    out_transfer = libusb_alloc_transfer(0);
    libusb_fill_interrupt_transfer(in_transfer, handle, kEpIn, in_buf, kInSize, in_done, nullptr,
                                   0);
    libusb_fill_interrupt_transfer(out_transfer, handle, kEpOut, out_buf, kOutSize, out_done,
                                   nullptr, 0);
    std::printf("open\n");
    std::fflush(stdout);
    if (libusb_submit_transfer(in_transfer) != 0) stop(true);
    while (!finished)
        libusb_handle_events_completed(ctx, &finished);
    libusb_free_transfer(in_transfer);
    libusb_free_transfer(out_transfer);
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(ctx);
    std::printf("done %lu\n", done);
    return failed ? 2 : 0;
}
