// The USB link to the pendant: open, exchange reports, wait for a pendant, close.
#pragma once

enum LinkOpen {
    PENDANT_OPEN,    // found, opened, configured and claimed
    PENDANT_ABSENT,  // no device 04d8:fce2 on the bus
    PENDANT_REFUSED, // there, but it could not be opened, configured or claimed
    USB_UNLISTED,    // libusb could not list the USB devices: no pendant can be looked for
};

enum LinkEnd {
    LINK_STOPPED,   // a stop was asked for, or one input failed: call again
    PENDANT_SILENT, // no complete report came for a second
    LINK_LOST,      // the pendant is gone, or has kept failing for a second
};

// Both say why they failed through usb_failure.
bool usb_start();
LinkOpen usb_open_pendant();

// Exchanges reports with the open pendant until the link ends: every complete input
// report runs `cycle` (with the report in in_buf) and then sends out_buf. A pendant that
// falls silent for a second ends it with PENDANT_SILENT, the input still asked for; the
// next call waits for its next report with no timer.
LinkEnd usb_exchange_reports(void (*cycle)());
// Returns when a pendant may have been plugged in (a hotplug arrival or, where libusb
// has no hotplug, a second) or a stop is asked for; retry_soon waits a second in any
// case, for a pendant that is there but was refused.
void usb_await_pendant(bool retry_soon);
void usb_close_pendant();
// Ends the exchange and lets go of the pendant's interface, leaving the kernel's driver
// to usb_close_pendant: no completion runs the cycle after this, so the pins may go
// before the pendant is closed.
void usb_release_pendant();
void usb_end();

// Ends the main thread's wait in libusb from another thread.
void usb_wake();
// The last failure of usb_start or usb_open_pendant, as one line of text.
const char *usb_failure();
