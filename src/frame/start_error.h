// The one start-up failure of a run, kept until main prints it.
#pragma once

// Records the failure as "lumtra: ERROR: <text>"; the first one recorded wins.
void start_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool start_failed();
// Writes the recorded line to standard error; the result is the exit status, 1.
int print_start_error();
