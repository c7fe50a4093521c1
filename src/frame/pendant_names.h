// The names of the pendant's operating modes and axis selector positions, beside the one
// reading of its report (pendant_report.h): the check and the recorder write them.
#pragma once

#include <cstdint> // int32_t

const char *mode_name(int32_t mode);  // as the live view, the summary and a recording write it
const char *mode_short(int32_t mode); // at most 9 characters, for the pendant's display
// "X" to "A", "program", "stop", "spindle", or "-" for a position that selects nothing.
const char *axis_name(int position);
