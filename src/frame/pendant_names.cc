// One set of names for the pendant's modes and selector positions: lumtra --check shows
// them and a recording writes them, so that both say the same of one report.
#include "frame/pendant_names.h"

#include "frame/pendant_report.h" // MODE_*

// Turns mode numbers and axis selector positions into fixed text. mode_name and mode_short both go
// through names_of to one table, so a mode's long and short names come from the same row, while
// axis_name has its own switch. The results are string literals: callers may keep them and must
// not free them.
struct ModeNames {
    int32_t mode;
    const char *name;
    const char *short_name; // 9 characters at most
};

// The row for MODE_NONE must stay first, because names_of falls back to it.
static const ModeNames mode_names[] = {
    {MODE_NONE, "no mode", "none"},
    {MODE_MPG_JOG, "MPG jog", "MPG jog"},
    {MODE_CONT_JOG, "continuous jog", "Cont jog"},
    {MODE_PCT_JOG, "percent jog", "Cont%jog"},
    {MODE_CONT_PCT_SET, "continuous percent set", "Cont% set"},
    {MODE_FEED_OVERRIDE, "feed override", "Feed ovr"},
    {MODE_SPINDLE_OVERRIDE, "spindle override", "Spdl ovr"},
    {MODE_ZERO_AXIS, "zero axis", "Zero axis"},
    {MODE_MACHINE_POWER, "machine power", "Machine"},
    {MODE_GO_TO_ZERO, "go to zero", "Go to 0"},
    {MODE_RAPID_OVERRIDE, "rapid override", "Rapid ovr"},
    {MODE_STEP_SIZE_SET, "step size set", "Step size"},
    {MODE_PROGRAM_RUN, "program run", "Prog run"},
    {MODE_PROGRAM_STOP, "program stop", "Prog stop"},
    {MODE_SPINDLE_TOGGLE, "spindle toggle", "Spindle"},
    {MODE_MAX_VELOCITY, "max velocity", "Max vel"},
    {MODE_STEP_PCT_SET, "step percent set", "Step% set"},
    {MODE_CONT_JOG_SLOW, "slow continuous jog", "Slow jog"},
    {MODE_SLOW_RATE_SET, "slow rate set", "Slow rate"},
    {MODE_OFFLINE, "offline", "Offline"},
    {MODE_DRO_DECIMAL_SET, "DRO decimals set", "DRO dec"},
    {MODE_OFFLINE_DCLICK, "offline double click", "Off dclk"},
};

// Compares numbers instead of indexing, since the modes skip 19: MODE_OFFLINE is 20 but stands at
// index 19. An unlisted mode gets "no mode".
static const ModeNames &names_of(int32_t mode) {
    for (const ModeNames &m : mode_names)
        if (m.mode == mode) return m;
    return mode_names[0];
}

const char *mode_name(int32_t mode) {
    return names_of(mode).name;
}

const char *mode_short(int32_t mode) {
    return names_of(mode).short_name;
}

const char *axis_name(int position) {
    switch (position) {
    case 1: return "X";
    case 2: return "Y";
    case 3: return "Z";
    case 7: return "A";
    case 4: return "program";
    case 5: return "stop";
    case 6: return "spindle";
    // Takes 0 and 8 to 15, which the selector's four bits can also hold.
    default: return "-";
    }
}
