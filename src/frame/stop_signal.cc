// The stop signals are taken by a thread of their own with sigwait, not by a handler:
// a flag set by a handler just before the main thread enters an endless poll would not
// be seen until the pendant next reports, which may be never. The waiting thread wakes
// the main thread's wait explicitly instead.
#include "frame/stop_signal.h"

#include <pthread.h> // pthread_create, pthread_kill, pthread_join, pthread_sigmask
#include <signal.h>  // sigwait, sigset_t
#include <sys/socket.h> // send, MSG_NOSIGNAL

std::atomic<bool> stop_requested{false};

static sigset_t stop_signals;
static pthread_t watcher;
static bool watching;
static std::atomic<void (*)()> wake_main{nullptr};
// The keeper's pipe, -1 without a keeper. A stop is noted there before anything else,
// so that a lumtra that dies while ending (killed when its end takes too long, say) is
// not started again into a HAL that is going away.
static std::atomic<int> stop_note_fd{-1};

// Async-signal-safe: also called from the handler.
static void note_stop() {
    int fd = stop_note_fd.load();
    if (fd < 0) return;
    // MSG_NOSIGNAL: a keeper that is gone gets no note, and costs no SIGPIPE.
    ssize_t sent = send(fd, "s", 1, MSG_NOSIGNAL);
    (void)sent;
}

static void *watch_stop_signals(void *) {
    int sig;
    sigwait(&stop_signals, &sig);
    stop_requested = true;
    note_stop();
    void (*wake)() = wake_main.load();
    if (wake) wake();
    return nullptr;
}

// Without a watcher the signals still end the process: a handler sets the flag, and
// its interruption of the main thread's poll is what ends a wait then.
static void request_stop(int) {
    stop_requested = true;
    note_stop();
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

void note_stops_on(int fd) {
    stop_note_fd = fd;
    // A stop that came before the descriptor was known is noted now; one noted twice
    // says no more than once.
    if (stop_requested) note_stop();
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
