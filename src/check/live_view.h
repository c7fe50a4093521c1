// The live view: the pendant's controls as they stand, on one line rewritten in place on
// a terminal, one line per change otherwise.
#pragma once

void live_start();
// After every transfer, or a wait that brought none.
void show_live();
// Something that happened once (a bad report, an unplug): a line of its own.
void show_event(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Leaves the terminal's cursor on a fresh line for what follows.
void live_end();
