// The pendant's descriptors: 04d8:fce2, configuration 1, one HID interface with an
// 8-byte interrupt IN and a 20-byte interrupt OUT. The interface is class 3 with a report
// descriptor so that usbhid binds it, as it binds the real pendant, and the component
// has to detach it.
#include "gadget_descriptors.h"

#include <cstring> // memcpy

namespace {

constexpr uint8_t IN_ADDRESS = 0x81;
constexpr uint8_t OUT_ADDRESS = 0x01;
constexpr uint8_t INTERRUPT = 0x03;
constexpr uint8_t FS_INTERVAL = 1; // frames (1 ms)
constexpr uint8_t HS_INTERVAL = 4; // 2^(4-1) microframes: 1 ms as well

// A vendor page, so that hid-generic makes a hidraw node and nothing reads the reports
// until a program opens it.
// The tables keep one descriptor item or field group per line, as USB tables are read.
// clang-format off
const uint8_t REPORT_DESCRIPTOR[] = {
    0x06, 0x00, 0xFF,       // usage page: vendor
    0x09, 0x01,             // usage 1
    0xA1, 0x01,             // collection: application
    0x15, 0x00,             //   logical minimum 0
    0x26, 0xFF, 0x00,       //   logical maximum 255
    0x75, 0x08,             //   report size 8 bits
    0x95, GADGET_IN_SIZE,   //   report count
    0x09, 0x01,             //   usage 1
    0x81, 0x02,             //   input: data, variable, absolute
    0x95, GADGET_OUT_SIZE,  //   report count
    0x09, 0x02,             //   usage 2
    0x91, 0x02,             //   output: data, variable, absolute
    0xC0,                   // end collection
};

const uint8_t HID_DESCRIPTOR[] = {
    9, 0x21, 0x11, 0x01, // HID 1.11
    0, 1, 0x22,          // no country, one report descriptor
    sizeof REPORT_DESCRIPTOR, 0,
};

const uint8_t DEVICE[] = {
    18, 1, 0x00, 0x02,      // USB 2.0
    0, 0, 0, 64,            // class in the interface; ep0 64 bytes
    0xD8, 0x04, 0xE2, 0xFC, // 04d8:fce2
    0x00, 0x01,             // release 1.00
    0, 0, 0, 1,             // no strings, one configuration
};
// clang-format on

constexpr uint8_t CONFIG_LENGTH = 9 + 9 + sizeof HID_DESCRIPTOR + 7 + 7;

void endpoint(uint8_t *p, uint8_t address, bool high_speed) {
    uint8_t size = address == IN_ADDRESS ? GADGET_IN_SIZE : GADGET_OUT_SIZE;
    const uint8_t desc[7] = {
        7, 5, address, INTERRUPT, size, 0, high_speed ? HS_INTERVAL : FS_INTERVAL};
    memcpy(p, desc, sizeof desc);
}

uint8_t *configuration(uint8_t *p, bool high_speed) {
    // clang-format off
    const uint8_t head[18] = {
        9, 2, CONFIG_LENGTH, 0, 1, 1, 0, 0x80, 50, // one interface, bus powered, 100 mA
        9, 4, 0, 0, 2, 3, 0, 0, 0,                 // interface 0: two endpoints, HID
    };
    // clang-format on
    memcpy(p, head, sizeof head);
    memcpy(p + sizeof head, HID_DESCRIPTOR, sizeof HID_DESCRIPTOR);
    p += sizeof head + sizeof HID_DESCRIPTOR;
    endpoint(p, IN_ADDRESS, high_speed);
    endpoint(p + 7, OUT_ADDRESS, high_speed);
    return p + 14;
}

uint8_t *tag(uint8_t *p, uint32_t value) {
    memcpy(p, &value, sizeof value);
    return p + sizeof value;
}

} // namespace

size_t gadget_device_setup(uint8_t *buf, size_t size) {
    if (size < 4 + 2 * CONFIG_LENGTH + sizeof DEVICE) return 0;
    uint8_t *p = tag(buf, 0);
    p = configuration(p, false);
    p = configuration(p, true);
    memcpy(p, DEVICE, sizeof DEVICE);
    return static_cast<size_t>(p + sizeof DEVICE - buf);
}

size_t gadget_endpoint_setup(uint8_t address, uint8_t *buf, size_t size) {
    if (size < 4 + 14) return 0;
    uint8_t *p = tag(buf, 1);
    endpoint(p, address, false);
    endpoint(p + 7, address, true);
    return 4 + 14;
}

const uint8_t *gadget_hid_descriptor(size_t *length) {
    *length = sizeof HID_DESCRIPTOR;
    return HID_DESCRIPTOR;
}

const uint8_t *gadget_report_descriptor(size_t *length) {
    *length = sizeof REPORT_DESCRIPTOR;
    return REPORT_DESCRIPTOR;
}
