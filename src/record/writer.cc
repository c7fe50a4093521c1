// The recording is written by a thread of its own, straight from the ring, while the
// report cycle goes on: the cycle never waits for the file, the disk or a lock, and
// whatever fails here fails only this file. A reading of the ring that the writer
// overtakes (its oldest slots, a minute old) is dropped, not torn.
#include "record/writer.h"

#include <fcntl.h>     // openat, O_*
#include <pthread.h>   // pthread_create, pthread_sigmask
#include <signal.h>    // sigwait, sigset_t
#include <sys/resource.h> // setpriority
#include <sys/stat.h>  // mkdir, fstat
#include <sys/syscall.h> // SYS_gettid
#include <unistd.h>    // write, close, getpid, unlinkat

#include <cerrno>    // errno
#include <cinttypes> // PRId64
#include <cstdarg>   // va_list
#include <cstdio>    // snprintf, fprintf
#include <cstdlib>   // getenv
#include <cstring>   // strerror, strlen
#include <ctime>     // time, gmtime_r, strftime

#include "frame/clock.h"        // monotonic_us
#include "frame/pendant_info.h" // copy_pendant_info
#include "record/lines.h"       // begin_lines, event_lines
#include "record/snapshot.h"    // read_event, first_event_of_span

#ifndef LUMTRA_VERSION
#error "LUMTRA_VERSION comes from the project version in CMakeLists.txt"
#endif

constexpr int NAME_TRIES = 100; // fresh names tried before the write gives up

static pthread_t writer;
static int written;        // recordings written by this process: the N of their names
static char out[1 << 16];  // the file's text on its way to write()
static size_t out_used;
static int out_fd = -1;
static int out_errno;      // the first write error, or 0
static char why[512];      // why the last recording could not be written

static void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof why, format, args);
    va_end(args);
}

static void flush_out() {
    size_t done = 0;
    while (done < out_used && out_errno == 0) {
        ssize_t n = write(out_fd, out + done, out_used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) out_errno = errno;
        else done += static_cast<size_t>(n);
    }
    out_used = 0;
}

static void put(const char *text, size_t length) {
    if (out_used + length > sizeof out) flush_out();
    if (length > sizeof out) length = sizeof out;
    memcpy(out + out_used, text, length);
    out_used += length;
}

static void put_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void put_line(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) put(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

static void put_time(const char *label, int64_t us) {
    put_line("%s%" PRId64 ".%06" PRId64, label, us / 1000000, us % 1000000);
}

static void put_header(const char *taken_by, uint32_t first, uint32_t end) {
    char when[40];
    time_t now = time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    put_line("# lumtra %s flight recording, taken %s by process %d %s\n", LUMTRA_VERSION, when,
             static_cast<int>(getpid()), taken_by);
    put_time("# times: CLOCK_MONOTONIC in seconds (as the kernel log shows them); now ",
             monotonic_us());
    put_line("\n");
    char info[1024];
    copy_pendant_info(info, sizeof info);
    put(info, strlen(info));
    RecordedEvent a, b;
    if (first != end && read_event(first, &a) && read_event(end - 1, &b)) {
        put_line("# %u events, the last minute up to the newest at most: ", end - first);
        put_time("", a.t_us);
        put_time(" to ", b.t_us);
        put_line(" (%.1f s)%s\n", static_cast<double>(b.t_us - a.t_us) / 1e6,
                 end - first >= RING_SLOTS - 1 ? "; the ring was full: older ones overwritten"
                                               : "");
    } else {
        put_line("# no events recorded\n");
    }
    put_line("# time direction bytes(hex) meaning: in = input report, out = its answer,"
             " pins = command outputs that changed\n");
}

static uint32_t put_events(uint32_t first, uint32_t end) {
    char text[EVENT_TEXT_MAX];
    uint32_t shown = 0;
    begin_lines();
    RecordedEvent e;
    for (uint32_t n = first; n != end; n++) {
        if (!read_event(n, &e)) continue;
        put(text, event_lines(e, text, sizeof text));
        shown++;
    }
    return shown;
}

// The whole recording to an open file; 0, or the errno of the first failed write.
static int write_to(int fd, const char *taken_by, uint32_t *events) {
    out_fd = fd;
    out_used = 0;
    out_errno = 0;
    uint32_t end = record_events.load(std::memory_order_acquire);
    uint32_t first = first_event_of_span(end);
    put_header(taken_by, first, end);
    *events = put_events(first, end);
    flush_out();
    if (out_errno == 0 && fsync(fd) < 0 && errno != EINVAL) out_errno = errno;
    return out_errno;
}

static bool own_directory(int fd, const char *dir) {
    struct stat st;
    if (fstat(fd, &st) < 0) {
        fail("%s: %s", dir, strerror(errno));
        return false;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 022)) {
        fail("%s: not a directory of this user's alone", dir);
        return false;
    }
    return true;
}

static bool make_private(const char *dir) {
    if (mkdir(dir, 0700) == 0 || errno == EEXIST) return true;
    fail("cannot make %s: %s", dir, strerror(errno));
    return false;
}

// $XDG_RUNTIME_DIR, the user's own by the session's rules, or else the user's cache.
static bool choose_directory(char *dir, size_t size) {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        snprintf(dir, size, "%s", runtime);
        return true;
    }
    const char *cache = getenv("XDG_CACHE_HOME");
    const char *home = getenv("HOME");
    if (cache && cache[0] == '/') {
        snprintf(dir, size, "%s", cache);
    } else if (home && home[0] == '/') {
        snprintf(dir, size, "%s/.cache", home);
    } else {
        fail("neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME names a directory");
        return false;
    }
    if (!make_private(dir)) return false;
    size_t n = strlen(dir);
    snprintf(dir + n, size - n, "/lumtra");
    return make_private(dir);
}

// A fresh name in a directory of the user's own, never through a link: a name already
// there, whatever it is, is passed over for the next.
static int create_fresh(int dirfd, const char *dir, char *path, size_t size) {
    char stamp[32];
    time_t now = time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    for (int i = 0; i < NAME_TRIES; i++) {
        char name[96];
        written++;
        snprintf(name, sizeof name, "lumtra-%s-%d-%d.rec", stamp, static_cast<int>(getpid()),
                 written);
        snprintf(path, size, "%s/%s", dir, name);
        int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
            fail("%s: %s", path, strerror(errno));
            return -1;
        }
    }
    fail("%s: no fresh name after %d tries", dir, NAME_TRIES);
    return -1;
}

static void write_recording() {
    char dir[400], path[520];
    if (!choose_directory(dir, sizeof dir)) {
        fprintf(stderr, "lumtra: recording not written: %s\n", why);
        return;
    }
    int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) {
        fprintf(stderr, "lumtra: recording not written: %s: %s\n", dir, strerror(errno));
        return;
    }
    int fd = -1;
    if (own_directory(dirfd, dir)) fd = create_fresh(dirfd, dir, path, sizeof path);
    if (fd < 0) {
        close(dirfd);
        fprintf(stderr, "lumtra: recording not written: %s\n", why);
        return;
    }
    uint32_t events = 0;
    int error = write_to(fd, "on SIGUSR1", &events);
    if (close(fd) < 0 && error == 0) error = errno;
    if (error != 0) {
        unlinkat(dirfd, strrchr(path, '/') + 1, 0);
        fprintf(stderr, "lumtra: recording not written: %s: %s\n", path, strerror(error));
    } else {
        fprintf(stderr, "lumtra: recording of %u events written to %s\n", events, path);
    }
    close(dirfd);
}

static void *wait_for_requests(void *) {
    // Formatting a minute of reports takes a large part of a second of CPU: it yields to
    // the report cycle, LinuxCNC and its GUI on a busy machine.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    for (;;) {
        int sig = 0;
        if (sigwait(&usr1, &sig) == 0 && sig == SIGUSR1) write_recording();
    }
    return nullptr;
}

// The writer blocks every signal, so that the stop signals still reach their own
// watcher and SIGUSR1 only this thread's sigwait; the process's end ends it.
void start_recorder() {
    sigset_t usr1, all, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    if (pthread_create(&writer, nullptr, wait_for_requests, nullptr) == 0) pthread_detach(writer);
    else fprintf(stderr, "lumtra: no flight recorder: its thread could not start\n");
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool write_recording_to(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fprintf(stderr, "lumtra --check: recording not written: %s: %s\n", path, strerror(errno));
        return false;
    }
    uint32_t events = 0;
    int error = write_to(fd, "of lumtra --check", &events);
    if (close(fd) < 0 && error == 0) error = errno;
    if (error != 0) {
        fprintf(stderr, "lumtra --check: recording not written: %s: %s\n", path, strerror(error));
        return false;
    }
    fprintf(stderr, "lumtra --check: recording of %u events written to %s\n", events, path);
    return true;
}
