// The USB link to the pendant: open, one input report, one output report, close.
#pragma once

enum LinkOpen {
    PENDANT_OPEN,    // found, opened, configured and claimed
    PENDANT_ABSENT,  // no device 04d8:fce2 on the bus
    PENDANT_REFUSED, // there, but it could not be opened, configured or claimed
};

enum LinkRead {
    REPORT_READ,    // a complete 8-byte report is in in_buf
    NO_REPORT,      // nothing usable this time: short, failed or stopped
    PENDANT_SILENT, // the silence limit passed with no complete report
    LINK_LOST,      // the pendant is gone, or has kept failing for a second
};

constexpr int NO_SILENCE_LIMIT = -1; // usb_read_report waits as long as it takes

// Both say why they failed through usb_failure.
bool usb_start();
LinkOpen usb_open_pendant();

// Waits for the next report. With a silence limit (ms), a pendant that completes no
// report for that long since the last complete one ends the wait with PENDANT_SILENT.
LinkRead usb_read_report(int silence_limit_ms);
void usb_send_report();
// Returns when a pendant may have been plugged in (a hotplug arrival or, where libusb
// has no hotplug, a second) or a stop is asked for; retry_soon waits a second in any
// case, for a pendant that is there but was refused.
void usb_await_pendant(bool retry_soon);
void usb_close_pendant();
void usb_end();

// Ends the main thread's wait in libusb from another thread.
void usb_wake();
// The last failure of usb_start or usb_open_pendant, as one line of text.
const char *usb_failure();
// True when libusb tells this process of pendants plugged in.
bool usb_has_hotplug();
