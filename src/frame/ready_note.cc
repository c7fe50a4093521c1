// The keeper waits on a socket instead of asking the HAL again and again: it learns of
// the start at once, and of a start that fails by the socket's end. The same socket
// later carries the note that lumtra was asked to stop.
#include "frame/ready_note.h"

#include <fcntl.h>      // fcntl, FD_CLOEXEC
#include <stdlib.h>     // getenv, strtol, unsetenv
#include <sys/socket.h> // send, MSG_NOSIGNAL
#include <sys/stat.h>   // fstat, S_ISSOCK

#include "frame/cycle_state.h" // mark_started_again
#include "frame/stop_signal.h" // note_stops_on

static int keeper_fd = -1;

void take_keeper_note() {
    const char *again = getenv("LUMTRA_STARTED_AGAIN");
    if (again && again[0] == '1') mark_started_again();
    unsetenv("LUMTRA_STARTED_AGAIN");
    const char *named = getenv("LUMTRA_READY_FD");
    if (!named) return;
    char *end;
    long fd = strtol(named, &end, 10);
    unsetenv("LUMTRA_READY_FD");
    if (*end || end == named || fd < 3 || fd > 1000) return;
    // Only a socket open now is the keeper's: a number that names nothing yet would
    // later be some descriptor of lumtra's own.
    struct stat named_file;
    if (fstat(static_cast<int>(fd), &named_file) < 0 || !S_ISSOCK(named_file.st_mode)) return;
    keeper_fd = static_cast<int>(fd);
    // Nothing lumtra starts holds the keeper's socket open.
    fcntl(keeper_fd, F_SETFD, FD_CLOEXEC);
}

void say_ready() {
    if (keeper_fd < 0) return;
    // MSG_NOSIGNAL: a keeper that died meanwhile must not end lumtra by SIGPIPE.
    ssize_t sent = send(keeper_fd, "r", 1, MSG_NOSIGNAL);
    (void)sent; // a keeper that is gone learns nothing either way
    note_stops_on(keeper_fd);
}
