// SIGTERM, SIGINT and SIGHUP ask the component to end in an orderly way.
#pragma once

#include <atomic> // std::atomic

extern std::atomic<bool> stop_requested; // true once one of the signals arrived

// Blocks the three signals in every thread of the process and leaves them to one
// waiting thread, which sets stop_requested and then calls `wake`. Must run before any
// other thread starts (libusb starts one), so that all of them inherit the mask.
void catch_stop_signals();
// From here on a stop also writes one byte ('s') on fd, the keeper's pipe: a keeper
// tells by it a lumtra that was asked to end from one that died unasked.
void note_stops_on(int fd);
// What the waiting thread calls after setting the flag: it must end any wait of the main
// thread. Set before the first wait; safe to call from another thread.
void on_stop(void (*wake)());
// Ends the waiting thread, whether or not a signal came; after this `wake` is never
// called again, so what it uses may be torn down.
void end_stop_watch();
