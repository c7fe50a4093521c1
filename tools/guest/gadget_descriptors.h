// What the pendant gadget tells the host about itself: the bytes of its descriptors.
#pragma once

#include <cstddef> // size_t
#include <cstdint> // uint8_t

constexpr int GADGET_IN_SIZE = 8;   // input report, interrupt IN 0x81
constexpr int GADGET_OUT_SIZE = 20; // output report, interrupt OUT 0x01

// gadgetfs's ep0 setup: tag 0, full-speed configuration, high-speed configuration,
// device descriptor, in one write.
size_t gadget_device_setup(uint8_t *buf, size_t size);

// An endpoint file's setup: tag 1, full-speed then high-speed endpoint descriptor.
size_t gadget_endpoint_setup(uint8_t address, uint8_t *buf, size_t size);

// The HID class descriptors the host asks for by GET_DESCRIPTOR on interface 0.
const uint8_t *gadget_hid_descriptor(size_t *length);
const uint8_t *gadget_report_descriptor(size_t *length);
