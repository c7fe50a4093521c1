// Without SA_RESTART a signal breaks the wait in libusb's event handling with EINTR, so
// the component sees the request at once, not only when the pendant next reports.
#include "frame/stop_signal.h"

volatile sig_atomic_t stop_requested;

static void request_stop(int) {
    stop_requested = 1;
}

void catch_stop_signals() {
    struct sigaction action = {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
