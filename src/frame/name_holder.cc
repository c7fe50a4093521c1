// The HAL library offers no lookup of another component's process; halcmd lists it, so
// the list is read from halcmd once, on this error path only.
#include "frame/name_holder.h"

#include <fcntl.h>    // open
#include <signal.h>   // kill
#include <spawn.h>    // posix_spawnp
#include <sys/wait.h> // waitpid
#include <unistd.h>   // pipe, close

#include <cerrno>  // errno
#include <cstdio>  // fdopen, fgets, sscanf, snprintf
#include <cstring> // strcmp

extern char **environ;

// "    2  User  lumtra     4242 ready": id, type, name, process id, state.
static bool holder_in_line(const char *line, const char *name, int *pid) {
    int id;
    char type[16], comp[48];
    if (sscanf(line, "%d %15s %47s %d", &id, type, comp, pid) != 4) return false;
    return strcmp(type, "User") == 0 && strcmp(comp, name) == 0;
}

static bool listed_holder(const char *name, int *pid) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>("halcmd"), const_cast<char *>("-s"),
                    const_cast<char *>("show"), const_cast<char *>("comp"), nullptr};
    // halcmd would inherit the stop signals blocked for the watcher thread.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t child;
    int spawned = posix_spawnp(&child, "halcmd", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    bool found = false;
    FILE *list = fdopen(out[0], "r");
    if (list) {
        char line[256];
        while (fgets(line, sizeof line, list))
            if (!found && holder_in_line(line, name, pid)) found = true;
        fclose(list);
    } else {
        close(out[0]);
    }
    if (spawned == 0) waitpid(child, nullptr, 0);
    return found;
}

// A killed process whose parent has not reaped it yet still answers kill(pid, 0).
static bool process_alive(int pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    char path[32], state = '?';
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *stat = fopen(path, "r");
    if (!stat) return true;
    // The command name in parentheses may hold spaces; the state follows its last ')'.
    int c, last = 0;
    while ((c = fgetc(stat)) != EOF) {
        if (c == ')')
            last = 1;
        else if (last == 1 && c != ' ') {
            state = static_cast<char>(c);
            last = 2;
        }
    }
    fclose(stat);
    return state != 'Z' && state != 'X';
}

NameHolder find_name_holder(const char *name, int *pid) {
    *pid = 0;
    if (!listed_holder(name, pid)) return HOLDER_UNKNOWN;
    return process_alive(*pid) ? HOLDER_RUNNING : HOLDER_LEFT_BEHIND;
}
