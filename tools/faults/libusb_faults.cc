// Preloaded into lumtra by the integration tests to make one libusb call fail the way
// it fails on a machine short of memory or without usbfs, which the emulated pendant
// cannot arrange: LUMTRA_LIBUSB_FAIL names the call (libusb_init, libusb_alloc_transfer
// or libusb_get_device_list). Every other call, and these when not named, reach libusb.
#include <dlfcn.h> // dlsym, RTLD_NEXT

#include <libusb.h>

#include <cstdlib> // getenv
#include <cstring> // strcmp

static bool failing(const char *call) {
    const char *named = getenv("LUMTRA_LIBUSB_FAIL");
    return named && strcmp(named, call) == 0;
}

template <typename F> static F real(const char *call) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, call));
}

extern "C" int libusb_init(libusb_context **ctx) {
    if (failing("libusb_init")) return LIBUSB_ERROR_NO_MEM;
    return real<int (*)(libusb_context **)>("libusb_init")(ctx);
}

extern "C" libusb_transfer *libusb_alloc_transfer(int iso_packets) {
    if (failing("libusb_alloc_transfer")) return nullptr;
    return real<libusb_transfer *(*)(int)>("libusb_alloc_transfer")(iso_packets);
}

extern "C" ssize_t libusb_get_device_list(libusb_context *ctx, libusb_device ***list) {
    if (failing("libusb_get_device_list")) return LIBUSB_ERROR_NO_MEM;
    return real<ssize_t (*)(libusb_context *, libusb_device ***)>("libusb_get_device_list")(ctx,
                                                                                            list);
}
