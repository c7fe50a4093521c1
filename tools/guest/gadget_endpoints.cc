// The endpoint threads. gadgetfs's endpoint files block: a write to the IN file waits
// until the host polls (once dummy_udc's one-report FIFO is full), a read of the OUT
// file until the host sends. A signal ends a blocked transfer with EINTR and gadgetfs
// dequeues its request, which is how the IN thread swaps a waiting report for a newer
// one, and how silence and refusal begin at once rather than one transfer later.
#include "gadget_endpoints.h"

#include <fcntl.h>  // open
#include <signal.h> // pthread_kill, sigaction
#include <unistd.h> // read, write, close

#include <cerrno>  // errno, EINTR
#include <cstdarg> // va_list
#include <cstdio>  // snprintf, vfprintf
#include <cstring> // strerror
#include <ctime>   // clock_gettime

GadgetState gadget = {
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false, 0, false, false, 0, {}, 0, 0};

namespace {

struct Endpoint {
    const char *name; // gadgetfs's file for it on dummy_udc
    uint8_t address;
    int fd;      // open and set up, or -1
    bool parked; // waiting for the state to ask for transfers again
    pthread_t thread;
};

Endpoint in_ep = {"ep1in-bulk", 0x81, -1, false, {}};
Endpoint out_ep = {"ep1out-bulk", 0x01, -1, false, {}};
const char *gadget_folder;

void on_interrupt(int) {}

bool wants_transfers(const Endpoint *ep) {
    if (!gadget.configured) return false;
    return ep == &in_ep ? !gadget.silent : !gadget.refusing;
}

bool settled(const Endpoint *ep) {
    if (wants_transfers(ep)) return true;
    return ep->parked && (gadget.configured || ep->fd < 0);
}

void hex(const uint8_t *data, int n, char *text) {
    for (int i = 0; i < n; i++)
        snprintf(text + 2 * i, 3, "%02x", data[i]);
}

void wait_ms(int ms) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += ms * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    pthread_cond_timedwait(&gadget.changed, &gadget.lock, &until);
}

// The endpoint file exists from the plug on; it takes its descriptors once per opening.
bool open_endpoint(Endpoint *ep) {
    char path[256];
    snprintf(path, sizeof path, "%s/%s", gadget_folder, ep->name);
    int fd = open(path, O_RDWR);
    if (fd < 0) return false;
    uint8_t setup[64];
    size_t n = gadget_endpoint_setup(ep->address, setup, sizeof setup);
    if (write(fd, setup, n) != static_cast<ssize_t>(n)) {
        gadget_log("error %s setup: %s", ep->name, strerror(errno));
        close(fd);
        return false;
    }
    ep->fd = fd;
    return true;
}

void close_endpoint(Endpoint *ep) {
    close(ep->fd);
    ep->fd = -1;
}

// One transfer with the lock released; true if it carried a report. The time is read
// before the lock is taken again: the other endpoint's thread may hold it.
bool transfer(Endpoint *ep, uint8_t *buf, int size, timespec *done) {
    int fd = ep->fd;
    pthread_mutex_unlock(&gadget.lock);
    ssize_t r = ep == &in_ep ? write(fd, buf, size) : read(fd, buf, size);
    int error = errno;
    clock_gettime(CLOCK_MONOTONIC, done);
    pthread_mutex_lock(&gadget.lock);
    if (r == size) return true;
    if (r < 0 && error == EINTR) return false;
    // Disconnect or reset: the endpoint is disabled until the next configuration.
    gadget_log("error %s: %s", ep->name, r < 0 ? strerror(error) : "short transfer");
    close_endpoint(ep);
    if (gadget.configured) wait_ms(20);
    return false;
}

void input_step() {
    uint8_t buf[GADGET_IN_SIZE];
    memcpy(buf, gadget.report, sizeof buf);
    timespec done;
    if (!transfer(&in_ep, buf, sizeof buf, &done)) return;
    gadget.ins++;
    char text[2 * GADGET_IN_SIZE + 1];
    hex(buf, sizeof buf, text);
    gadget_log_at(done, "in %s", text);
    if (gadget.period_ms > 0) wait_ms(gadget.period_ms);
}

void output_step() {
    uint8_t buf[GADGET_OUT_SIZE];
    timespec done;
    if (!transfer(&out_ep, buf, sizeof buf, &done)) return;
    gadget.outs++;
    char text[2 * GADGET_OUT_SIZE + 1];
    hex(buf, sizeof buf, text);
    gadget_log_at(done, "out %s", text);
}

void *serve(void *arg) {
    Endpoint *ep = static_cast<Endpoint *>(arg);
    pthread_mutex_lock(&gadget.lock);
    for (;;) {
        if (!wants_transfers(ep)) {
            if (!gadget.configured && ep->fd >= 0) close_endpoint(ep);
            ep->parked = true;
            pthread_cond_broadcast(&gadget.changed);
            pthread_cond_wait(&gadget.changed, &gadget.lock);
            continue;
        }
        ep->parked = false;
        if (ep->fd < 0 && !open_endpoint(ep)) {
            wait_ms(10);
            continue;
        }
        if (ep == &in_ep)
            input_step();
        else
            output_step();
    }
    return nullptr;
}

} // namespace

static void log_line(const timespec &t, const char *format, va_list args) {
    printf("%ld.%09ld ", static_cast<long>(t.tv_sec), t.tv_nsec);
    vprintf(format, args);
    putchar('\n');
    fflush(stdout);
}

void gadget_log(const char *format, ...) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    va_list args;
    va_start(args, format);
    log_line(t, format, args);
    va_end(args);
}

void gadget_log_at(const timespec &when, const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_line(when, format, args);
    va_end(args);
}

bool endpoints_start(const char *folder) {
    gadget_folder = folder;
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt; // no SA_RESTART: the transfer must end
    sigaction(SIGUSR1, &sa, nullptr);
    return pthread_create(&in_ep.thread, nullptr, serve, &in_ep) == 0 &&
           pthread_create(&out_ep.thread, nullptr, serve, &out_ep) == 0;
}

void endpoints_settle() {
    pthread_cond_broadcast(&gadget.changed);
    while (!settled(&in_ep) || !settled(&out_ep)) {
        if (!settled(&in_ep)) pthread_kill(in_ep.thread, SIGUSR1);
        if (!settled(&out_ep)) pthread_kill(out_ep.thread, SIGUSR1);
        wait_ms(5);
    }
}

void endpoints_interrupt_input() {
    pthread_cond_broadcast(&gadget.changed);
    if (!in_ep.parked) pthread_kill(in_ep.thread, SIGUSR1);
}
