// A handler, not a blocked mask: lumtra inherits the keeper's mask across exec, and
// must get its stop signals as it does when started on its own.
#include "keeper/stop.h"

volatile sig_atomic_t stop_signal;

static volatile sig_atomic_t *target;

static void pass_on(int sig) {
    stop_signal = sig;
    pid_t pid = *target;
    if (pid > 0) kill(pid, sig);
}

void catch_stop_signals(volatile sig_atomic_t *to) {
    target = to;
    struct sigaction action = {};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for lumtra's readiness or for a halcmd ends on it.
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A parent may have started the keeper with them blocked; lumtra blocks them for
    // its own waiting thread itself.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}
