// The pendant's descriptors as read at its last open, by the link or by lumtra --check:
// the USB device as the link knows it, kept for a recording's header.
#pragma once

#include <cstddef> // size_t

struct libusb_device_handle;

// At each open, outside the report cycle: the ids, the strings, the interface and its
// endpoints. Asks the pendant for its strings (control transfers), the rest is libusb's copy.
void describe_pendant(libusb_device_handle *pendant);
// The description as header lines ("# ..."), or a line saying that no pendant was opened;
// safe to call from another thread than describe_pendant's.
void copy_pendant_info(char *text, size_t size);
