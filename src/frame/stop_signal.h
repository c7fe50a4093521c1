// SIGTERM, SIGINT and SIGHUP ask the component to end in an orderly way.
#pragma once

#include <csignal> // sig_atomic_t

extern volatile sig_atomic_t stop_requested; // 1 once one of the signals arrived

void catch_stop_signals();
