// The pendant as a real USB device: a gadgetfs program on dummy_hcd that enumerates as
// 04d8:fce2 on the guest's own USB stack. Like a HID device it answers each IN poll with
// the controls' state, not with a queue of every report. dummy_udc takes one report
// into its endpoint FIFO ahead of the poll, as a device's endpoint buffer holds the
// report armed last: a change reaches the host with the second poll at the latest.
//
// Usage: pendant_gadget GADGETFS_FOLDER CONTROL_SOCKET
//   It starts unplugged. One command per line on the control socket, each answered
//   with "ok ..." once it has taken effect (or "error ..."):
//     plug, unplug        put the device on the bus, take it off
//     report HEX16        the controls' state, the input report every poll gets from now
//     silent, talk        stop and resume answering IN polls
//     refuse, take        stop and resume taking output reports (the host sees NAKs)
//     period MS           a pause after each input report taken (0: none)
//     status              "ok plugged=P configured=C ins=N outs=M"
//   Every event goes to stdout, one line each with its CLOCK_MONOTONIC time:
//   plug, unplug, connect, disconnect, config N, setup ..., in HEX, out HEX, error ...
#include <fcntl.h>              // open
#include <linux/usb/ch9.h>      // usb_ctrlrequest, USB_REQ_*
#include <linux/usb/gadgetfs.h> // usb_gadgetfs_event
#include <poll.h>               // poll
#include <signal.h>             // signal, SIGPIPE
#include <sys/socket.h>         // socket, bind, listen, accept
#include <sys/stat.h>           // chmod
#include <sys/un.h>             // sockaddr_un
#include <unistd.h>             // read, write, close, unlink

#include <cerrno>  // errno
#include <cstdio>  // snprintf, sscanf
#include <cstdlib> // strtol
#include <cstring> // strcmp, strerror

#include "gadget_descriptors.h" // gadget_device_setup, gadget_hid_descriptor
#include "gadget_endpoints.h"   // gadget, endpoints_settle

namespace {

const char *folder;
int ep0 = -1; // the device file while plugged in
int listener = -1;
int client = -1;
char line[256];
size_t line_used;

constexpr uint8_t HID_GET_DESCRIPTOR_TYPE = 0x81; // standard, IN, to the interface
constexpr uint8_t HID_CLASS_OUT = 0x21;           // class, OUT, to the interface
constexpr uint8_t HID_SET_IDLE = 0x0A;

// gadgetfs acknowledges a request without data by a read of 0 bytes; it stalls one by
// a transfer against its direction.
void acknowledge() {
    if (read(ep0, nullptr, 0) < 0) gadget_log("error ack: %s", strerror(errno));
}

void stall(const usb_ctrlrequest &req) {
    uint8_t none = 0;
    ssize_t r = req.bRequestType & USB_DIR_IN ? read(ep0, &none, 0) : write(ep0, &none, 0);
    (void)r; // gadgetfs ends a stall with EL2HLT
}

void answer(const usb_ctrlrequest &req, const uint8_t *data, size_t length) {
    size_t n = length < req.wLength ? length : req.wLength;
    if (write(ep0, data, n) < 0) gadget_log("error answer: %s", strerror(errno));
}

void set_configuration(const usb_ctrlrequest &req) {
    pthread_mutex_lock(&gadget.lock);
    gadget.configured = (req.wValue & 0xFF) == 1;
    gadget.config_count++;
    gadget_log("config %d", req.wValue & 0xFF);
    pthread_cond_broadcast(&gadget.changed);
    pthread_mutex_unlock(&gadget.lock);
    acknowledge();
}

void setup(const usb_ctrlrequest &req) {
    size_t length;
    uint8_t type = req.wValue >> 8;
    if (req.bRequestType == 0 && req.bRequest == USB_REQ_SET_CONFIGURATION) {
        set_configuration(req);
    } else if (req.bRequestType == HID_GET_DESCRIPTOR_TYPE &&
               req.bRequest == USB_REQ_GET_DESCRIPTOR && (type == 0x21 || type == 0x22)) {
        const uint8_t *d =
            type == 0x21 ? gadget_hid_descriptor(&length) : gadget_report_descriptor(&length);
        answer(req, d, length);
    } else if ((req.bRequestType == HID_CLASS_OUT && req.bRequest == HID_SET_IDLE) ||
               (req.bRequestType == USB_RECIP_INTERFACE && req.bRequest == USB_REQ_SET_INTERFACE &&
                req.wValue == 0)) {
        acknowledge();
    } else {
        pthread_mutex_lock(&gadget.lock);
        gadget_log("setup %02x %02x %04x %04x %u stalled", req.bRequestType, req.bRequest,
                   req.wValue, req.wIndex, req.wLength);
        pthread_mutex_unlock(&gadget.lock);
        stall(req);
    }
}

void log_event(const char *text) {
    pthread_mutex_lock(&gadget.lock);
    gadget_log("%s", text);
    pthread_mutex_unlock(&gadget.lock);
}

void device_events() {
    usb_gadgetfs_event events[5];
    ssize_t n = read(ep0, events, sizeof events);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN) log_event("error ep0 read");
        return;
    }
    for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; i++) {
        switch (events[i].type) {
        case GADGETFS_CONNECT: log_event("connect"); break;
        case GADGETFS_SETUP: setup(events[i].u.setup); break;
        case GADGETFS_DISCONNECT:
            pthread_mutex_lock(&gadget.lock);
            gadget.configured = false;
            gadget_log("disconnect");
            endpoints_settle();
            pthread_mutex_unlock(&gadget.lock);
            break;
        default: break;
        }
    }
}

// Writing the descriptors to the controller's file is what attaches the device.
bool plug(char *why, size_t size) {
    if (ep0 >= 0) return true;
    char path[256];
    snprintf(path, sizeof path, "%s/dummy_udc", folder);
    ep0 = open(path, O_RDWR);
    if (ep0 < 0) {
        snprintf(why, size, "open dummy_udc: %s", strerror(errno));
        return false;
    }
    uint8_t buf[256];
    size_t n = gadget_device_setup(buf, sizeof buf);
    if (write(ep0, buf, n) != static_cast<ssize_t>(n)) {
        snprintf(why, size, "device setup: %s", strerror(errno));
        close(ep0);
        ep0 = -1;
        return false;
    }
    log_event("plug");
    return true;
}

// The endpoints close first, so that the device file's release finds them idle.
void unplug() {
    if (ep0 < 0) return;
    pthread_mutex_lock(&gadget.lock);
    gadget.configured = false;
    endpoints_settle();
    pthread_mutex_unlock(&gadget.lock);
    close(ep0);
    ep0 = -1;
    log_event("unplug");
}

bool parse_report(const char *text) {
    uint8_t report[GADGET_IN_SIZE];
    for (int i = 0; i < GADGET_IN_SIZE; i++) {
        unsigned v;
        if (sscanf(text + 2 * i, "%2x", &v) != 1) return false;
        report[i] = static_cast<uint8_t>(v);
    }
    pthread_mutex_lock(&gadget.lock);
    memcpy(gadget.report, report, sizeof report);
    endpoints_interrupt_input();
    pthread_mutex_unlock(&gadget.lock);
    return true;
}

void set_flag(bool *flag, bool value) {
    pthread_mutex_lock(&gadget.lock);
    *flag = value;
    endpoints_settle();
    pthread_mutex_unlock(&gadget.lock);
}

void status(char *reply, size_t size) {
    pthread_mutex_lock(&gadget.lock);
    snprintf(reply, size, "ok plugged=%d configured=%d ins=%lu outs=%lu", ep0 >= 0,
             gadget.configured, gadget.ins, gadget.outs);
    pthread_mutex_unlock(&gadget.lock);
}

void command(const char *cmd, char *reply, size_t size) {
    char why[200];
    snprintf(reply, size, "ok");
    if (strcmp(cmd, "plug") == 0) {
        if (!plug(why, sizeof why)) snprintf(reply, size, "error %s", why);
    } else if (strcmp(cmd, "unplug") == 0) {
        unplug();
    } else if (strncmp(cmd, "report ", 7) == 0) {
        if (!parse_report(cmd + 7)) snprintf(reply, size, "error bad report");
    } else if (strcmp(cmd, "silent") == 0 || strcmp(cmd, "talk") == 0) {
        set_flag(&gadget.silent, cmd[0] == 's');
    } else if (strcmp(cmd, "refuse") == 0 || strcmp(cmd, "take") == 0) {
        set_flag(&gadget.refusing, cmd[0] == 'r');
    } else if (strncmp(cmd, "period ", 7) == 0) {
        pthread_mutex_lock(&gadget.lock);
        gadget.period_ms = static_cast<int>(strtol(cmd + 7, nullptr, 10));
        pthread_cond_broadcast(&gadget.changed);
        pthread_mutex_unlock(&gadget.lock);
    } else if (strcmp(cmd, "status") == 0) {
        status(reply, size);
    } else {
        snprintf(reply, size, "error unknown command");
    }
}

void client_input() {
    ssize_t n = read(client, line + line_used, sizeof line - 1 - line_used);
    if (n <= 0) {
        close(client);
        client = -1;
        line_used = 0;
        return;
    }
    line_used += static_cast<size_t>(n);
    char *end;
    while ((end = static_cast<char *>(memchr(line, '\n', line_used))) != nullptr) {
        *end = '\0';
        char reply[256];
        command(line, reply, sizeof reply - 1);
        size_t len = strlen(reply);
        reply[len] = '\n';
        if (write(client, reply, len + 1) < 0) break;
        size_t used = static_cast<size_t>(end + 1 - line);
        memmove(line, end + 1, line_used - used);
        line_used -= used;
    }
    if (line_used == sizeof line - 1) line_used = 0; // a line too long for any command
}

bool listen_on(const char *path) {
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    unlink(path);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        listen(listener, 4) < 0) {
        fprintf(stderr, "pendant_gadget: %s: %s\n", path, strerror(errno));
        return false;
    }
    chmod(path, 0666); // the tests run as a plain user; the folder decides who gets in
    return true;
}

void serve() {
    for (;;) {
        pollfd fds[3] = {{listener, POLLIN, 0}, {client, POLLIN, 0}, {ep0, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[2].revents & POLLIN) device_events();
        if (fds[1].revents & (POLLIN | POLLHUP)) client_input();
        if (fds[0].revents & POLLIN) {
            int fd = accept(listener, nullptr, nullptr);
            if (client >= 0)
                close(fd); // one controller at a time
            else
                client = fd;
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: pendant_gadget GADGETFS_FOLDER CONTROL_SOCKET\n");
        return 2;
    }
    folder = argv[1];
    signal(SIGPIPE, SIG_IGN);
    if (!listen_on(argv[2]) || !endpoints_start(folder)) return 1;
    log_event("ready");
    serve();
}
