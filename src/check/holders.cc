// Files are compared by device and inode, not by the links' text: the same node may be
// reached by another path (a bind mount, a chroot, a test's redirected /dev).
#include "check/holders.h"

#include <dirent.h>   // opendir, readdir, closedir
#include <sys/stat.h> // stat
#include <unistd.h>   // getpid

#include <cstdio>  // snprintf, fopen, fgets
#include <cstdlib> // strtol
#include <cstring> // strcspn

constexpr int MAX_NAMED = 6; // holders named in the text; more are only counted

static bool same_file(const struct stat &a, const struct stat &b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static long pid_of(const char *name) {
    char *end;
    long pid = strtol(name, &end, 10);
    return *name && *end == 0 ? pid : 0;
}

static bool holds(long pid, const struct stat &node) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/fd", pid);
    DIR *fds = opendir(path);
    if (!fds) return false; // another user's process, or gone meanwhile
    bool found = false;
    while (dirent *e = readdir(fds)) {
        if (e->d_name[0] == '.') continue;
        char link[320];
        snprintf(link, sizeof link, "/proc/%ld/fd/%s", pid, e->d_name);
        struct stat target;
        if (stat(link, &target) == 0 && same_file(target, node)) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

static void command_name(long pid, char *name, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    snprintf(name, size, "?");
    FILE *f = fopen(path, "r");
    if (!f) return;
    if (fgets(name, static_cast<int>(size), f)) name[strcspn(name, "\n")] = 0;
    fclose(f);
}

static void add_holder(long pid, int count, char *text, size_t size) {
    size_t used = strlen(text);
    if (used + 1 >= size) return;
    if (count > MAX_NAMED) {
        if (count == MAX_NAMED + 1) snprintf(text + used, size - used, ", and more");
        return;
    }
    char name[32];
    command_name(pid, name, sizeof name);
    snprintf(text + used, size - used, "%s%s (pid %ld)", count > 1 ? ", " : "", name, pid);
}

int find_holders(const char *node, char *text, size_t size) {
    text[0] = 0;
    struct stat wanted;
    if (stat(node, &wanted) != 0) return 0;
    DIR *proc = opendir("/proc");
    if (!proc) return 0;
    long self = getpid();
    int count = 0;
    while (dirent *e = readdir(proc)) {
        long pid = pid_of(e->d_name);
        if (pid <= 0 || pid == self || !holds(pid, wanted)) continue;
        add_holder(pid, ++count, text, size);
    }
    closedir(proc);
    return count;
}
