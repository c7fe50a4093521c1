// The USB link to the pendant: open, one input report, one output report, close.
#pragma once

enum LinkOpen {
    PENDANT_OPEN,    // found, opened, configured and claimed
    PENDANT_ABSENT,  // no device 04d8:fce2 on the bus
    PENDANT_REFUSED, // there, but it could not be opened, configured or claimed
};

enum LinkRead {
    REPORT_READ, // a complete 8-byte report is in in_buf
    NO_REPORT,   // nothing usable this time: timed out, short, failed or stopped
    LINK_LOST,   // the pendant is gone, or has kept failing for a second
};

// Both say why they failed through usb_failure.
bool usb_start();
LinkOpen usb_open_pendant();

LinkRead usb_read_report();
void usb_send_report();
void usb_close_pendant();
void usb_end();

// The last failure of usb_start or usb_open_pendant, as one line of text.
const char *usb_failure();
// Sleeps; a signal cuts it short.
void usb_pause(long ms);
