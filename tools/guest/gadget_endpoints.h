// The gadget's two interrupt endpoints, each served by a thread of its own, and the
// state that the control channel and ep0 change under them.
#pragma once

#include <pthread.h> // pthread_mutex_t, pthread_cond_t

#include <cstdint> // uint8_t
#include <ctime>   // timespec

#include "gadget_descriptors.h" // GADGET_IN_SIZE

struct GadgetState {
    pthread_mutex_t lock;           // guards every field, and the event log
    pthread_cond_t changed;         // broadcast on every change of a field
    bool configured;                // the host set configuration 1 since the last plug
    unsigned config_count;          // SET_CONFIGURATIONs seen, so an endpoint knows a new one
    bool silent;                    // IN polls go unanswered (NAK)
    bool refusing;                  // OUT reports are not taken (NAK)
    int period_ms;                  // pause after each input report taken, 0: none
    uint8_t report[GADGET_IN_SIZE]; // what the next IN poll gets: the controls as they are
    unsigned long ins;              // input reports taken by the host
    unsigned long outs;             // output reports received
};

extern GadgetState gadget;

// One line of the event log: "<CLOCK_MONOTONIC seconds> <text>". Called with the lock held.
void gadget_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same for an event that happened at ``when``, read before the lock was taken.
void gadget_log_at(const timespec &when, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

bool endpoints_start(const char *folder);

// Returns once each endpoint thread does what the state asks: parked when silent,
// refusing or unconfigured, its file closed when unconfigured. A thread blocked in a
// transfer is interrupted (gadgetfs then dequeues its request). Called with the lock held.
void endpoints_settle();

// Wakes a thread blocked in a transfer, e.g. to give the IN poll the new report.
void endpoints_interrupt_input();
