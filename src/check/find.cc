// Each way the open can fail has its own diagnosis: no pendant, no permission on its
// node, a holder, or libusb's plain error as the component's start-up line names it.
#include "check/find.h"

#include <libusb-1.0/libusb.h>

#include <cstdint> // uint16_t
#include <cstdio>  // printf

#include "check/holders.h"      // find_holders
#include "check/node_access.h"  // explain_access, pendant_node
#include "frame/pendant_info.h" // describe_pendant
#include "frame/pendant_usb.h"  // PENDANT_*

// libusb_open fills this in open_found, before the interface is claimed, so non-null only means
// that there is a handle to close.
libusb_device_handle *check_pendant;
bool driver_detached;

// Both are set before the open is tried, so that a refused open can be reported with them too.
static int bus; // where the pendant was found
static int address;

static bool is_pendant(libusb_device *dev) {
    libusb_device_descriptor desc;
    // A device whose descriptor cannot be read counts as no match, and the search goes on to the
    // next one.
    if (libusb_get_device_descriptor(dev, &desc) < 0) return false;
    return desc.idVendor == PENDANT_VENDOR && desc.idProduct == PENDANT_PRODUCT;
}

static void say_absent() {
    printf("lumtra --check: no pendant 04d8:fce2 on any USB bus: check its cable and plug; "
           "lsusb -d 04d8:fce2 lists it when the computer sees it\n");
}

static void explain_busy(const char *step, int r) {
    char node[32];
    // Bus 3 and address 7 give /dev/bus/usb/003/007, the node whose holders are looked up below.
    pendant_node(bus, address, node, sizeof node);
    printf("lumtra --check: pendant 04d8:fce2 on bus %d device %d is in use by another "
           "program (%s: %s)\n",
           bus, address, step, libusb_error_name(r));
    char holders[400];
    if (find_holders(node, holders, sizeof holders) > 0) {
        printf("  %s is held by: %s\n", node, holders);
        printf("  fix: end that program (a LinuxCNC with lumtra in it: quit LinuxCNC, or "
               "halcmd unload lumtra), then run lumtra --check again\n");
    } else {
        printf("  no process this user may look at has %s open: another user's program "
               "(sudo lumtra --check names it), or a kernel driver\n",
               node);
    }
}

static void say_refused(const char *step, int r) {
    if (r == LIBUSB_ERROR_BUSY) return explain_busy(step, r);
    printf("lumtra --check: %s: %s\n", step, libusb_error_name(r));
}

static bool open_found(libusb_device *dev) {
    bus = libusb_get_bus_number(dev);
    address = libusb_get_device_address(dev);
    int r = libusb_open(dev, &check_pendant);
    if (r == 0) return true;
    // With the handle back at nullptr, a later give_back_pendant returns at once.
    check_pendant = nullptr;
    if (r == LIBUSB_ERROR_ACCESS) {
        explain_access(bus, address);
    } else {
        printf("lumtra --check: cannot open pendant 04d8:fce2 on bus %d device %d: %s\n", bus,
               address, libusb_error_name(r));
    }
    return false;
}

// The list is searched by hand, as in the component: libusb_open_device_with_vid_pid
// says nothing about why a pendant that is there could not be opened.
static bool open_first(libusb_context *usb) {
    libusb_device **list;
    // The result is a count or a negative error code; on an error there is no list to free.
    ssize_t n = libusb_get_device_list(usb, &list);
    if (n < 0) {
        printf("lumtra --check: cannot list USB devices: %s\n",
               libusb_error_name(static_cast<int>(n)));
        return false;
    }
    libusb_device *found = nullptr;
    // The first match ends the search: with two pendants plugged in, the second is not tried, even
    // if the first cannot be opened.
    for (ssize_t i = 0; i < n && !found; i++)
        if (is_pendant(list[i])) found = list[i];
    // The open comes before the list is freed, because freeing drops the list's reference to each
    // device; an open handle keeps its own.
    bool opened = found && open_found(found);
    if (!found) say_absent();
    libusb_free_device_list(list, 1);
    return opened;
}

// The kernel's HID driver holds the interface of a freshly plugged pendant; it gets it
// back at the end.
static bool take_from_kernel() {
    // 1 means a driver is active, 0 none, and a negative value an error. An error also goes on, so
    // that a real obstacle shows up in the steps after this one.
    if (libusb_kernel_driver_active(check_pendant, PENDANT_INTERFACE) != 1) return true;
    int r = libusb_detach_kernel_driver(check_pendant, PENDANT_INTERFACE);
    if (r == 0) {
        driver_detached = true;
        return true;
    }
    say_refused("cannot detach the kernel driver of interface 0", r);
    return false;
}

static bool configure_and_claim() {
    if (!take_from_kernel()) return false;
    // This follows the detach because libusb answers LIBUSB_ERROR_BUSY while a driver still holds
    // an interface.
    int r = libusb_set_configuration(check_pendant, PENDANT_CONFIGURATION);
    if (r < 0) {
        say_refused("cannot set configuration 1 of the pendant", r);
        return false;
    }
    r = libusb_claim_interface(check_pendant, PENDANT_INTERFACE);
    if (r < 0) {
        say_refused("cannot claim interface 0 of the pendant", r);
        return false;
    }
    return true;
}

bool open_pendant_for_check(libusb_context *usb) {
    if (!open_first(usb)) return false;
    if (!configure_and_claim()) {
        // The handle is open by now and the kernel driver may already be detached, so a failure in
        // any step of configure_and_claim is undone here.
        give_back_pendant();
        return false;
    }
    describe_pendant(check_pendant);
    printf("lumtra --check: pendant 04d8:fce2 on bus %d device %d opened%s\n", bus, address,
           driver_detached ? ", taken from its kernel driver" : "");
    return true;
}

bool give_back_pendant() {
    if (!check_pendant) return false;
    // Released before the driver is attached again, which libusb refuses while the interface is
    // claimed. After a failed claim this call only returns an error, which is ignored.
    libusb_release_interface(check_pendant, PENDANT_INTERFACE);
    // False covers both a driver that was never detached and one that could not be attached again.
    bool given_back =
        driver_detached && libusb_attach_kernel_driver(check_pendant, PENDANT_INTERFACE) == 0;
    libusb_close(check_pendant);
    check_pendant = nullptr;
    return given_back;
}
