// The check's exchange with the open pendant: every input report read, counted and
// answered, until a stop signal or an unplug.
#pragma once

struct libusb_device_handle;

// Owned here, written by check_reports only.
extern int reports_bad_short;  // input transfers that brought fewer than 8 bytes
extern int reports_bad_long;   // input transfers that brought more than 8 bytes
extern int reports_bad_failed; // input transfers that failed (timeouts aside)
extern int reports_answered;   // output reports the pendant took
extern int outputs_not_taken;  // output reports not taken within the limit, then cancelled
extern int output_errors;      // output transfers that failed (timeouts aside)
extern bool output_stuck;      // the latest output report was not taken
extern int silent_seconds;     // whole seconds without a report, 0 while reports come
extern int report_rate;        // complete reports in the last whole second
extern bool pendant_unplugged; // the pendant left the bus during the check

void check_reports(libusb_device_handle *pendant);
int reports_bad();
int transfer_errors();
