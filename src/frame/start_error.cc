// Start-up failures are recorded where they happen and printed in one place, by main.
#include "frame/start_error.h"

#include <cstdarg> // va_list
#include <cstdio>  // vsnprintf, fprintf

static char message[256];

void start_error(const char *format, ...) {
    if (message[0]) return;
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
}

bool start_failed() {
    return message[0] != 0;
}

int print_start_error() {
    fprintf(stderr, "lumtra: ERROR: %s\n", message);
    return 1;
}
