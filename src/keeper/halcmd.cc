// halcmd reads the whole batch from a pipe, then the keeper reads what it printed: a
// batch is small (a few kilobytes), so the pipe holds it before halcmd starts to print.
#include "keeper/halcmd.h"

#include <errno.h>    // errno, EINTR
#include <signal.h>   // signal, SIGPIPE
#include <fcntl.h>    // O_CLOEXEC
#include <stdarg.h>   // va_list
#include <stdio.h>    // vsnprintf, perror
#include <string.h>   // memchr, memmove
#include <sys/wait.h> // waitpid
#include <unistd.h>   // fork, execvp, pipe2, read, write

static char script[65536];
static size_t script_len;
static char line[16384];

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

// Lines longer than the buffer (a signal with hundreds of pins) are cut, not split.
static void read_lines(int from, void (*on_line)(char *)) {
    size_t held = 0;
    for (;;) {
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
    if (pid > 0) read_lines(out[0], on_line);
    close(out[0]);
    if (pid < 0) return false;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
