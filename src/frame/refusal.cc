// A refusal that goes on (a node without its udev rule yet, a program holding the
// pendant) is tried every second: said once, it would otherwise fill the log. A
// different one is said again, since what to do about it differs.
#include "frame/refusal.h"

#include <cstdio>  // fprintf, snprintf
#include <cstring> // strcmp

#include "frame/usb_link.h" // usb_failure

static char said[200]; // the refusal printed last, "" when none since the last forget

void say_refusal() {
    const char *now = usb_failure();
    if (strcmp(now, said) == 0) return;
    snprintf(said, sizeof said, "%s", now);
    fprintf(stderr, "lumtra: %s; trying again\n", now);
}

void forget_refusal() {
    said[0] = 0;
}
