// lumtra tells the keeper that its component is ready by one byte on the descriptor
// named in LUMTRA_READY_FD (the way systemd's notify services do), so nothing polls
// the HAL. A lumtra that ends before it is ready closes the pipe by its end.
#include "keeper/lumtra_child.h"

#include <errno.h>    // errno, EINTR
#include <fcntl.h>    // O_CLOEXEC, fcntl
#include <poll.h>     // poll
#include <signal.h>   // kill, signal
#include <stdio.h>    // fprintf, perror
#include <stdlib.h>   // setenv
#include <sys/wait.h> // waitpid
#include <unistd.h>   // fork, execvp, pipe2, _exit

#include "keeper/stop.h"   // stop_signal
#include "keeper/wiring.h" // kept_outputs

volatile sig_atomic_t lumtra_pid;
int lumtra_status;
pid_t ended_pid;
bool lumtra_ready;

static char **command;
static int starts; // lumtra's starts so far, the first one included
// The descriptor lumtra finds its pipe at; above the three standard ones.
static const int READY_FD = 3;
// A lumtra that is not ready within this time hangs in its start: it is ended and
// counts as one more death.
static const int READY_TIMEOUT_MS = 10000;

void take_command(char **argv) {
    command = argv;
}

// Only a restart is waited for and told what to take up: the first start is the
// wiring's own, and its loadusr waits for the component.
static void exec_lumtra(int ready_write) {
    // The keeper ignores SIGPIPE for its halcmd pipes; lumtra must not inherit that.
    signal(SIGPIPE, SIG_DFL);
    if (starts > 1) {
        setenv("LUMTRA_READY_FD", "3", 1);
        // A press held in the new lumtra's first report began for the dead one.
        setenv("LUMTRA_STARTED_AGAIN", "1", 1);
        setenv("LUMTRA_KEPT", kept_outputs, 1);
        if (ready_write == READY_FD) fcntl(READY_FD, F_SETFD, 0);
        else if (dup2(ready_write, READY_FD) < 0) _exit(127);
    }
    execvp(command[0], command);
    fprintf(stderr, "lumtra-keeper: cannot start %s: ", command[0]);
    perror(nullptr);
    _exit(127);
}

static void reap() {
    while (waitpid(lumtra_pid, &lumtra_status, 0) < 0 && errno == EINTR) {
    }
    ended_pid = lumtra_pid;
    lumtra_pid = 0;
}

// Ready, ended, or hung: the pipe answers the first two at once.
static void await_ready(int ready_read) {
    struct pollfd watch = {ready_read, POLLIN, 0};
    int waited = poll(&watch, 1, READY_TIMEOUT_MS);
    while (waited < 0 && errno == EINTR) waited = poll(&watch, 1, READY_TIMEOUT_MS);
    char byte;
    lumtra_ready = waited > 0 && read(ready_read, &byte, 1) == 1;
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
    if (pipe2(ready, O_CLOEXEC) < 0) {
        perror("lumtra-keeper: pipe");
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
    // A stop that came between the fork and the line above found no pid to pass on to.
    if (stop_signal) kill(pid, stop_signal);
    // A program that sends no note at its first start (a stand-in for lumtra) is not
    // taken for hung.
    if (starts > 1) await_ready(ready[0]);
    close(ready[0]);
}

void wait_for_lumtra() {
    if (lumtra_pid > 0) reap();
}

int lumtra_end_status() {
    if (WIFSIGNALED(lumtra_status)) return 128 + WTERMSIG(lumtra_status);
    return WEXITSTATUS(lumtra_status);
}
