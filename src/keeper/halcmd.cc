// halcmd reads the whole batch from a pipe, then the keeper reads what it printed: a
// batch is small (a few kilobytes), so the pipe holds it before halcmd starts to print.
// A halcmd that does not finish in time is ended: in a HAL that is being torn down (a
// death during LinuxCNC's shutdown) it may wait for ever, and the keeper with it, which
// would keep the shutdown waiting for them.
#include "keeper/halcmd.h"

#include <errno.h>    // errno, EINTR
#include <fcntl.h>    // O_CLOEXEC
#include <poll.h>     // poll
#include <signal.h>   // kill, signal, SIGPIPE
#include <stdarg.h>   // va_list
#include <stdio.h>    // vsnprintf, fprintf, perror
#include <string.h>   // memchr, memmove
#include <sys/wait.h> // waitpid
#include <time.h>     // clock_gettime
#include <unistd.h>   // fork, execvp, pipe2, read, write

bool halcmd_in_time;

static char script[65536];
static size_t script_len;
static char line[16384];
// Far above what a batch takes on a loaded machine (tens of milliseconds).
static const int HALCMD_TIMEOUT_MS = 10000;

void script_clear() {
    script_len = 0;
}

bool script_add(const char *format, ...) {
    size_t room = sizeof script - script_len;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(script + script_len, room, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) + 1 >= room) return false;
    script_len += n;
    script[script_len++] = '\n';
    return true;
}

static pid_t start_halcmd(int in, int out) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    dup2(in, 0);
    dup2(out, 1);
    signal(SIGPIPE, SIG_DFL);
    char *argv[] = {const_cast<char *>("halcmd"), const_cast<char *>("-s"), const_cast<char *>("-k"),
                    const_cast<char *>("-f"), nullptr};
    execvp(argv[0], argv);
    perror("lumtra-keeper: halcmd");
    _exit(127);
}

static void send_script(int to) {
    size_t sent = 0;
    while (sent < script_len) {
        ssize_t n = write(to, script + sent, script_len - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += n;
    }
}

static long long now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// False when halcmd printed nothing more, nor ended, before the deadline.
static bool wait_for_output(int from, long long deadline) {
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        struct pollfd watch = {from, POLLIN, 0};
        int n = poll(&watch, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true; // the read below says what it is
    }
}

// Lines longer than the buffer (a signal with hundreds of pins) are cut, not split.
// False when halcmd ran out of time.
static bool read_lines(int from, void (*on_line)(char *)) {
    size_t held = 0;
    long long deadline = now_ms() + HALCMD_TIMEOUT_MS;
    for (;;) {
        if (!wait_for_output(from, deadline)) return false;
        ssize_t n = read(from, line + held, sizeof line - 1 - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += n;
        char *end;
        while ((end = static_cast<char *>(memchr(line, '\n', held))) != nullptr) {
            *end = '\0';
            size_t used = end - line + 1;
            on_line(line);
            memmove(line, line + used, held - used);
            held -= used;
        }
        if (held == sizeof line - 1) {
            line[held] = '\0';
            on_line(line);
            held = 0;
        }
    }
    if (held > 0) {
        line[held] = '\0';
        on_line(line);
    }
    return true;
}

bool run_script(void (*on_line)(char *line)) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) < 0) return false;
    if (pipe2(out, O_CLOEXEC) < 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    pid_t pid = start_halcmd(in[0], out[1]);
    close(in[0]);
    close(out[1]);
    if (pid > 0) send_script(in[1]);
    close(in[1]);
    bool in_time = pid > 0 && read_lines(out[0], on_line);
    halcmd_in_time = in_time;
    close(out[0]);
    if (pid < 0) return false;
    if (!in_time) {
        fprintf(stderr, "lumtra-keeper: halcmd did not finish within %d s: ended\n", HALCMD_TIMEOUT_MS / 1000);
        kill(pid, SIGKILL);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return in_time && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
