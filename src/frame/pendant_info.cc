// Kept as text, under a lock that only an open and a recording's writer take: neither is
// in the report cycle.
#include "frame/pendant_info.h"

#include <libusb-1.0/libusb.h>
#include <pthread.h> // pthread_mutex_*

#include <cstdarg> // va_list
#include <cstdio>  // snprintf, vsnprintf
#include <cstring> // memcpy

// Turns a pendant's USB descriptors into header lines. describe_pendant builds the text piece by
// piece in draft, then copies it whole into info under info_lock; copy_pendant_info hands out info
// under the same lock. The USB requests thus run while the lock is free, and a reader gets the
// previous description or the new one, not a half-built one. draft and used have no lock, so two
// opens must not be described at once.
static pthread_mutex_t info_lock = PTHREAD_MUTEX_INITIALIZER;
static char info[1024] = "# pendant: none opened\n";
static char draft[sizeof info]; // written by the opening thread only
static size_t used;

static void add(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Appends at used, which stays at most sizeof draft - 1, the place of the last null. vsnprintf
// returns the length the uncut text would have had: with used at 1000, a piece of 50 characters
// gives 1050, not below 1024, so used becomes 1023 and later pieces add nothing.
static void add(const char *format, ...) {
    if (used >= sizeof draft) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(draft + used, sizeof draft - used, format, args);
    va_end(args);
    if (n > 0) used = used + static_cast<size_t>(n) < sizeof draft ? used + n : sizeof draft - 1;
}

// Index 0 is USB's mark for a string the device does not have, so nothing is asked of the pendant.
// A failed request becomes part of the text and the description goes on.
static void add_string(const char *name, libusb_device_handle *pendant, uint8_t index) {
    if (index == 0) {
        add(" %s none", name);
        return;
    }
    unsigned char text[128];
    int r = libusb_get_string_descriptor_ascii(pendant, index, text, sizeof text);
    if (r < 0)
        add(" %s (string %u unreadable: %s)", name, index, libusb_error_name(r));
    else
        add(" %s \"%s\"", name, reinterpret_cast<char *>(text));
}

static const char *transfer_type(uint8_t attributes) {
    // Only the low two bits hold the type; the three cases leave just the value 3 for the default.
    switch (attributes & 3) {
    case LIBUSB_TRANSFER_TYPE_CONTROL: return "control";
    case LIBUSB_TRANSFER_TYPE_ISOCHRONOUS: return "isochronous";
    case LIBUSB_TRANSFER_TYPE_BULK: return "bulk";
    default: return "interrupt";
    }
}

static void add_interfaces(const libusb_config_descriptor *config) {
    for (int i = 0; i < config->bNumInterfaces; i++) {
        const libusb_interface &group = config->interface[i];
        for (int a = 0; a < group.num_altsetting; a++) {
            const libusb_interface_descriptor &d = group.altsetting[a];
            add("# interface %u alt %u: class %u/%u/%u, %u endpoints:", d.bInterfaceNumber,
                d.bAlternateSetting, d.bInterfaceClass, d.bInterfaceSubClass,
                d.bInterfaceProtocol, d.bNumEndpoints);
            for (int e = 0; e < d.bNumEndpoints; e++) {
                const libusb_endpoint_descriptor &ep = d.endpoint[e];
                add(" 0x%02x %s %s %u bytes interval %u;", ep.bEndpointAddress,
                    (ep.bEndpointAddress & 0x80) ? "IN" : "OUT", transfer_type(ep.bmAttributes),
                    ep.wMaxPacketSize, ep.bInterval);
            }
            add("\n");
        }
    }
}

void describe_pendant(libusb_device_handle *pendant) {
    // No clearing is needed: the first add overwrites the old text and ends it with its own null.
    used = 0;
    libusb_device *dev = libusb_get_device(pendant);
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(dev, &d) < 0) {
        add("# pendant: its device descriptor could not be read\n");
    } else {
        // The version numbers are binary-coded decimal, hence the hex formats: 0x0210 is written
        // as 2.10.
        add("# pendant: %04x:%04x on bus %u device %u, USB %x.%02x, release %x.%02x, class "
            "%u/%u/%u, control packets %u bytes, %u configuration(s)\n",
            d.idVendor, d.idProduct, libusb_get_bus_number(dev), libusb_get_device_address(dev),
            d.bcdUSB >> 8, d.bcdUSB & 0xff, d.bcdDevice >> 8, d.bcdDevice & 0xff,
            d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0,
            d.bNumConfigurations);
        add("# strings:");
        add_string("manufacturer", pendant, d.iManufacturer);
        add_string("product", pendant, d.iProduct);
        add_string("serial", pendant, d.iSerialNumber);
        add("\n");
    }
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) == 0 && config) {
        // MaxPower is taken in units of 2 mA, so 50 is written as 100 mA.
        add("# configuration %u: %u interface(s), attributes 0x%02x, %u mA\n",
            config->bConfigurationValue, config->bNumInterfaces, config->bmAttributes,
            config->MaxPower * 2);
        add_interfaces(config);
        libusb_free_config_descriptor(config);
    } else {
        add("# configuration: its descriptor could not be read\n");
    }
    pthread_mutex_lock(&info_lock);
    memcpy(info, draft, sizeof info);
    pthread_mutex_unlock(&info_lock);
}

void copy_pendant_info(char *text, size_t size) {
    pthread_mutex_lock(&info_lock);
    // A text longer than size - 1 is cut, still null-terminated.
    snprintf(text, size, "%s", info);
    pthread_mutex_unlock(&info_lock);
}
