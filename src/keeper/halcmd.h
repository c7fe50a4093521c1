// One halcmd process per batch of commands: the restart reads and rewires the HAL with
// three of them, however many pins there are.
#pragma once

#include <cstddef> // size_t

extern bool halcmd_in_time; // the last batch's halcmd finished within its time (it is ended otherwise)

// Empties the batch.
void script_clear();
// Adds one command line (printf format, newline added). Returns false when the batch is
// full; the batch then runs without that line.
bool script_add(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Runs the batch in `halcmd -s -k -f`, keeping on past a failed command, and hands each
// line halcmd prints to on_line (which may change it). False when halcmd could not run,
// said that a command failed, or did not finish in time (then it is killed and what it
// printed may be cut short).
bool run_script(void (*on_line)(char *line));
