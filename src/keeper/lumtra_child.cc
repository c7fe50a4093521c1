// lumtra tells the keeper that its component is ready by one byte ('r') on the socket
// named in LUMTRA_READY_FD (the way systemd's notify services do), so nothing polls
// the HAL. A lumtra that ends before it is ready closes the socket by its end. Later,
// a lumtra asked to stop (by halcmd unload, LinuxCNC's shutdown, a SIGTERM to it) says
// so with one more byte ('s'), which the keeper reads only once lumtra has ended. A
// socket, not a pipe: lumtra writes with MSG_NOSIGNAL, so a keeper gone costs it no
// SIGPIPE.
#include "keeper/lumtra_child.h"

#include <errno.h>      // errno, EINTR
#include <fcntl.h>      // fcntl
#include <poll.h>       // poll
#include <signal.h>     // kill, signal
#include <stdio.h>      // fprintf, perror
#include <stdlib.h>     // setenv
#include <sys/socket.h> // socketpair, recv
#include <sys/wait.h>   // waitpid
#include <unistd.h>     // fork, execvp, dup2, read, close, _exit

#include "keeper/stop.h"   // stop_signal
#include "keeper/wiring.h" // kept_outputs

volatile sig_atomic_t lumtra_pid;
int lumtra_status;
pid_t ended_pid;
bool lumtra_ready;
bool lumtra_asked_to_stop;

static char **command;
static int starts;        // lumtra's starts so far, the first one included
static int note_fd = -1;  // the keeper's end of the running lumtra's socket
// The descriptor lumtra finds its pipe at; above the three standard ones.
static const int READY_FD = 3;
// A lumtra that is not ready within this time hangs in its start: it is ended and
// counts as one more death.
static const int READY_TIMEOUT_MS = 10000;

void take_command(char **argv) {
    command = argv;
}

// Every start gets the socket, for the note of a stop; only a restart is told what to
// take up (and waited for: the first start is the wiring's own, and its loadusr waits
// for the component).
static void exec_lumtra(int lumtra_end) {
    // The keeper ignores SIGPIPE for its halcmd pipes; lumtra must not inherit that.
    signal(SIGPIPE, SIG_DFL);
    setenv("LUMTRA_READY_FD", "3", 1);
    if (lumtra_end == READY_FD) fcntl(READY_FD, F_SETFD, 0);
    else if (dup2(lumtra_end, READY_FD) < 0) _exit(127);
    if (starts > 1) {
        // A press held in the new lumtra's first report began for the dead one.
        setenv("LUMTRA_STARTED_AGAIN", "1", 1);
        setenv("LUMTRA_KEPT", kept_outputs, 1);
    }
    execvp(command[0], command);
    fprintf(stderr, "lumtra-keeper: cannot start %s: ", command[0]);
    perror(nullptr);
    _exit(127);
}

// lumtra is gone, so nothing more comes: what it wrote is there, then the end.
static void read_stop_note() {
    lumtra_asked_to_stop = false;
    char bytes[16];
    ssize_t n;
    while ((n = recv(note_fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0 || (n < 0 && errno == EINTR))
        for (ssize_t i = 0; i < n; i++) lumtra_asked_to_stop |= bytes[i] == 's';
    close(note_fd);
    note_fd = -1;
}

static void reap() {
    while (waitpid(lumtra_pid, &lumtra_status, 0) < 0 && errno == EINTR) {
    }
    ended_pid = lumtra_pid;
    lumtra_pid = 0;
    read_stop_note();
}

// Ready, ended, or hung: the pipe answers the first two at once.
static void await_ready(int ready_read) {
    struct pollfd watch = {ready_read, POLLIN, 0};
    int waited = poll(&watch, 1, READY_TIMEOUT_MS);
    while (waited < 0 && errno == EINTR) waited = poll(&watch, 1, READY_TIMEOUT_MS);
    char byte = 0;
    lumtra_ready = waited > 0 && read(ready_read, &byte, 1) == 1 && byte == 'r';
    if (lumtra_ready) return;
    if (waited == 0) {
        fprintf(stderr, "lumtra-keeper: %s not ready after %d s, ended\n", command[0], READY_TIMEOUT_MS / 1000);
        kill(lumtra_pid, SIGKILL);
    }
    reap();
}

void start_lumtra() {
    lumtra_ready = false;
    int ready[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ready) < 0) {
        perror("lumtra-keeper: socketpair");
        lumtra_status = 1 << 8;
        return;
    }
    starts++;
    pid_t pid = fork();
    if (pid == 0) exec_lumtra(ready[1]);
    close(ready[1]);
    if (pid < 0) {
        perror("lumtra-keeper: fork");
        lumtra_status = 1 << 8;
        close(ready[0]);
        return;
    }
    lumtra_pid = pid;
    note_fd = ready[0];
    // A stop that came between the fork and the line above found no pid to pass on to.
    if (stop_signal) kill(pid, stop_signal);
    // A program that sends no note at its first start (a stand-in for lumtra) is not
    // taken for hung.
    if (starts > 1) await_ready(ready[0]);
}

void wait_for_lumtra() {
    if (lumtra_pid > 0) reap();
}

int lumtra_end_status() {
    if (WIFSIGNALED(lumtra_status)) return 128 + WTERMSIG(lumtra_status);
    return WEXITSTATUS(lumtra_status);
}
