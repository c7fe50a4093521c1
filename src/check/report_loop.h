// The check's exchange with the open pendant: every input report read, counted and
// answered, until a stop signal or an unplug.
#pragma once

struct libusb_device_handle;

void check_reports(libusb_device_handle *pendant);
