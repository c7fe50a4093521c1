// Which processes have a device node open, from their /proc/PID/fd links.
#pragma once

#include <cstddef> // size_t

// Writes "name (pid N), ..." of every process but this one that has `node` open and
// whose fd links this user may read; the result is their number.
int find_holders(const char *node, char *text, size_t size);
