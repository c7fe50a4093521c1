// Finding the pendant for the check and opening it, or saying what stands in the way.
#pragma once

struct libusb_context;
struct libusb_device_handle;

// Owned here.
extern libusb_device_handle *check_pendant; // the opened and claimed pendant, or nullptr
extern bool driver_detached;                // we took interface 0 from a kernel driver

// Finds, opens, configures and claims the pendant; on failure prints the one diagnosis
// that explains it and returns false.
bool open_pendant_for_check(libusb_context *usb);
// Releases the interface, gives the kernel driver back where we took it, closes; the
// result says whether the driver was given back.
bool give_back_pendant();
