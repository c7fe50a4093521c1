// The keeper waits on a pipe instead of asking the HAL again and again: it learns of
// the start at once, and of a start that fails by the pipe's end.
#include "frame/ready_note.h"

#include <signal.h> // sigaction, SIGPIPE
#include <stdlib.h> // getenv, strtol, unsetenv
#include <unistd.h> // write, close

#include "frame/cycle_state.h" // mark_started_again

void take_keeper_note() {
    const char *again = getenv("LUMTRA_STARTED_AGAIN");
    if (again && again[0] == '1') mark_started_again();
    unsetenv("LUMTRA_STARTED_AGAIN");
}

void say_ready() {
    const char *named = getenv("LUMTRA_READY_FD");
    if (!named) return;
    char *end;
    long fd = strtol(named, &end, 10);
    unsetenv("LUMTRA_READY_FD");
    if (*end || end == named || fd < 3 || fd > 1000) return;
    // A keeper that died meanwhile closed the pipe: that must not end lumtra.
    struct sigaction quiet = {}, before;
    quiet.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &quiet, &before);
    ssize_t sent = write(static_cast<int>(fd), "1", 1);
    (void)sent; // a keeper that is gone learns nothing either way
    sigaction(SIGPIPE, &before, nullptr);
    close(static_cast<int>(fd));
}
