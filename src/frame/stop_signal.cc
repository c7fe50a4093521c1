// The stop signals are taken by a thread of their own with sigwait, not by a handler:
// a flag set by a handler just before the main thread enters an endless poll would not
// be seen until the pendant next reports, which may be never. The waiting thread wakes
// the main thread's wait explicitly instead.
#include "frame/stop_signal.h"

#include <pthread.h> // pthread_create, pthread_kill, pthread_join, pthread_sigmask
#include <signal.h>  // sigwait, sigset_t

std::atomic<bool> stop_requested{false};

static sigset_t stop_signals;
static pthread_t watcher;
static bool watching;
static std::atomic<void (*)()> wake_main{nullptr};

static void *watch_stop_signals(void *) {
    int sig;
    sigwait(&stop_signals, &sig);
    stop_requested = true;
    void (*wake)() = wake_main.load();
    if (wake) wake();
    return nullptr;
}

// Without a watcher the signals still end the process: a handler sets the flag, and
// its interruption of the main thread's poll is what ends a wait then.
static void request_stop(int) {
    stop_requested = true;
}

static void catch_with_handler() {
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    struct sigaction action = {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void catch_stop_signals() {
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    watching = pthread_create(&watcher, nullptr, watch_stop_signals, nullptr) == 0;
    if (!watching) catch_with_handler();
}

void on_stop(void (*wake)()) {
    wake_main = wake;
}

void end_stop_watch() {
    if (!watching) return;
    // A stop the process gives itself: the watcher takes it like any other and ends.
    if (!stop_requested) pthread_kill(watcher, SIGTERM);
    pthread_join(watcher, nullptr);
    watching = false;
}
