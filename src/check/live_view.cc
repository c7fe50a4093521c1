// On a terminal the line is redrawn after every transfer, cut to the terminal's width
// so that the carriage return finds its start. Into a pipe or file a line is written only
// when a control changes, the pendant falls silent or speaks again, or its outputs stop
// or start being taken: the clock, the rate and the length of a silence change all the
// time and would bury the changes the user is looking for.
#include "check/live_view.h"

#include <sys/ioctl.h> // ioctl, TIOCGWINSZ, winsize
#include <unistd.h>    // isatty

#include <cstdarg> // va_list
#include <cstdio>  // snprintf, vsnprintf, fputs, fflush
#include <cstring> // strcmp

#include "check/inputs.h"        // inputs, reports_taken, wheel_*, mode_of_inputs
#include "check/tally.h"         // silent_seconds, report_rate, output_stuck
#include "frame/pendant_names.h" // mode_name, axis_name

constexpr int CONTROLS_SIZE = 240; // the controls' part of the line
constexpr int LINE_SIZE = 320;     // with the silence and the outputs' state

static bool on_terminal;
static bool line_shown; // a live line stands on the terminal, with no newline after it

// What the last line written into a pipe showed.
static char printed_controls[CONTROLS_SIZE]; // the controls, the clock aside
static bool printed_silent;                  // with the pendant silent
static bool printed_stuck;                   // with its outputs not taken

void live_start() {
    on_terminal = isatty(1);
}

// The clock toggles twice a second with nobody at the pendant: only the terminal shows it.
static void compose_controls(char *line, size_t size, bool with_clock) {
    const PendantControls &in = inputs;
    if (reports_taken == 0) {
        snprintf(line, size, "waiting for the first report");
        return;
    }
    int32_t mode = mode_of_inputs(in);
    char clock[16] = "";
    if (with_clock) snprintf(clock, sizeof clock, " | clock %d", in.clock);
    snprintf(line, size,
             "mode %d %s | axis %d %s | EN %d dclick %d | e-stop %d | offline %d | jog %d value %u"
             "%s | wheel %d last %+d",
             in.mode_sel, mode_name(mode), in.axis, axis_name(in.axis), in.en, in.dclick, in.estop,
             in.offline, in.jog_press, in.jog_value, clock, static_cast<int>(wheel_count),
             static_cast<int>(wheel_step));
}

static void compose_line(char *line, size_t size, const char *controls) {
    char silence[40] = "";
    if (silent_seconds > 0)
        snprintf(silence, sizeof silence, " | no report for %d s", silent_seconds);
    snprintf(line, size, "%s%s%s", controls, silence, output_stuck ? " | outputs not taken" : "");
}

static size_t terminal_width() {
    winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1;
    return LINE_SIZE - 1;
}

static void redraw(const char *rate) {
    char controls[CONTROLS_SIZE];
    compose_controls(controls, sizeof controls, true);
    char full[LINE_SIZE + 32];
    compose_line(full, sizeof full, controls);
    size_t used = strlen(full);
    snprintf(full + used, sizeof full - used, "%s", rate);
    size_t width = terminal_width();
    if (width < sizeof full) full[width] = 0;
    printf("\r%s\033[K", full);
    fflush(stdout);
    line_shown = true;
}

static bool pipe_line_changed(const char *controls) {
    bool silent = silent_seconds > 0;
    if (strcmp(controls, printed_controls) == 0 && silent == printed_silent &&
        output_stuck == printed_stuck)
        return false;
    snprintf(printed_controls, sizeof printed_controls, "%s", controls);
    printed_silent = silent;
    printed_stuck = output_stuck;
    return true;
}

void show_live() {
    char rate[32];
    snprintf(rate, sizeof rate, " | %d reports/s", report_rate);
    if (on_terminal) return redraw(rate);
    char controls[CONTROLS_SIZE];
    compose_controls(controls, sizeof controls, false);
    if (!pipe_line_changed(controls)) return;
    char line[LINE_SIZE];
    compose_line(line, sizeof line, controls);
    printf("%s%s\n", line, reports_taken ? rate : "");
    fflush(stdout);
}

void show_event(const char *format, ...) {
    char text[LINE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (line_shown) fputs("\r\033[K", stdout);
    printf("%s\n", text);
    fflush(stdout);
    line_shown = false;
}

void live_end() {
    if (line_shown) fputs("\n", stdout);
    line_shown = false;
    fflush(stdout);
}
