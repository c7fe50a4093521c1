// SIGTERM, SIGINT and SIGHUP to the keeper are meant for lumtra: they are passed on.
#pragma once

#include <signal.h> // sig_atomic_t

extern volatile sig_atomic_t stop_signal; // the stop signal that came, 0 while none did

// From here on each stop signal goes on to the process whose pid *to holds (none while
// it is 0), and is remembered in stop_signal; the keeper's own waits end early on it
// (EINTR).
void catch_stop_signals(volatile sig_atomic_t *to);
