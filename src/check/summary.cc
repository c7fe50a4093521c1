// The summary says what was seen to change, so that a control that never changed while
// the user worked it stands out: a wiring fault or a broken switch.
#include "check/summary.h"

#include <cstdio>  // printf, snprintf
#include <cstring> // strlen

#include "check/inputs.h"        // inputs, reports_taken, wheel_step, mode_of_inputs
#include "check/tally.h"         // reports_*, outputs_not_taken, transfer_errors
#include "frame/pendant_names.h" // mode_name

constexpr int POSITIONS = 16; // a selector's 4 bits
constexpr int MODES = 23;     // MODE_* values 0 to 22

// The tables and flags here only go from false to true, and nothing in this file clears them, so
// they cover every report since the program started.
static bool mode_sel_seen[POSITIONS];
static bool axis_seen[POSITIONS];
static bool mode_seen[MODES];
static bool wheel_up;
static bool wheel_down;

// Each button by its value in the first report, and whether another value came since.
struct ButtonSeen {
    const char *name;
    uint8_t PendantControls::*field;
    // The baseline is the first report, not a released state: a button held from the start has
    // first = 1 and counts as changed once it is let go.
    uint8_t first;
    bool changed;
};

static ButtonSeen buttons[] = {
    {"EN", &PendantControls::en, 0, false},
    {"double click", &PendantControls::dclick, 0, false},
    {"e-stop", &PendantControls::estop, 0, false},
    {"offline", &PendantControls::offline, 0, false},
    {"jog button", &PendantControls::jog_press, 0, false},
    {"clock", &PendantControls::clock, 0, false},
};

// Kept apart from the table above, whose member pointers reach only uint8_t fields, while the jog
// value needs 16 bits.
static uint16_t first_jog_value;
static bool jog_value_changed;

static void note_buttons() {
    for (ButtonSeen &b : buttons) {
        uint8_t v = inputs.*b.field;
        // Relies on reports_taken already counting the report in inputs. If the first call came
        // with the count at 2, every baseline would stay 0 and a button resting at 1 would pass
        // for changed.
        if (reports_taken == 1)
            b.first = v;
        else if (v != b.first)
            b.changed = true;
    }
    if (reports_taken == 1)
        first_jog_value = inputs.jog_value;
    else if (inputs.jog_value != first_jog_value)
        jog_value_changed = true;
}

void note_seen() {
    mode_sel_seen[inputs.mode_sel] = true;
    axis_seen[inputs.axis] = true;
    mode_seen[mode_of_inputs(inputs)] = true;
    // The sign of wheel_step is used only when this report's change was a wheel turn; a step of 0
    // marks neither direction.
    if (changed_this_report && last_change == WHEEL_TURN) {
        if (wheel_step > 0) wheel_up = true;
        if (wheel_step < 0) wheel_down = true;
    }
    note_buttons();
}

// "1 2 3" from a table of positions, or "none".
static void list_positions(const bool *seen, char *text, size_t size) {
    size_t used = 0;
    text[0] = 0;
    // One entry needs at most 4 bytes: a space, two digits and the terminator. Stopping before
    // that room runs out keeps snprintf from truncating, so used stays the true length. Positions
    // 0, 3 and 15 give "0 3 15".
    for (int i = 0; i < POSITIONS && used + 4 < size; i++)
        if (seen[i]) used += snprintf(text + used, size - used, used ? " %d" : "%d", i);
    if (used == 0) snprintf(text, size, "none");
}

static void list_modes(char *text, size_t size) {
    size_t used = 0;
    text[0] = 0;
    // Starts at 1, so mode 0 is never listed even if it was seen; when it was the only one, the
    // text is "none".
    for (int m = 1; m < MODES; m++) {
        if (!mode_seen[m]) continue;
        const char *name = mode_name(m);
        // The 3 covers the comma, the space and the terminator. The list ends at the first name
        // that doesn't fit, with no partial name.
        if (used + strlen(name) + 3 >= size) break;
        used += snprintf(text + used, size - used, used ? ", %s" : "%s", name);
    }
    if (used == 0) snprintf(text, size, "none");
}

// Called once with true and once with false, so each control lands in exactly one of the two
// lists.
static void list_buttons(bool changed, char *text, size_t size) {
    size_t used = 0;
    text[0] = 0;
    for (const ButtonSeen &b : buttons) {
        if (b.changed != changed) continue;
        used += snprintf(text + used, size - used, used ? ", %s" : "%s", b.name);
        // snprintf returns the length it wanted, not what it wrote, so used can pass size. Going
        // on would wrap the unsigned size - used to a huge limit.
        if (used >= size) return;
    }
    if (jog_value_changed == changed && used < size)
        used += snprintf(text + used, size - used, used ? ", %s" : "%s", "jog value");
    if (used == 0) snprintf(text, size, "none");
}

static const char *wheel_seen() {
    if (wheel_up && wheel_down) return "turned both ways";
    if (wheel_up) return "turned up only, never down";
    if (wheel_down) return "turned down only, never up";
    return "never turned";
}

static void print_seen() {
    // One buffer serves every list, so each must be printed before the next is built. All the
    // button names together take 63 characters.
    char text[400];
    list_positions(mode_sel_seen, text, sizeof text);
    printf("  mode selector at: %s\n", text);
    list_positions(axis_seen, text, sizeof text);
    printf("  axis selector at: %s\n", text);
    list_modes(text, sizeof text);
    printf("  modes: %s\n", text);
    list_buttons(true, text, sizeof text);
    printf("  changed: %s\n", text);
    list_buttons(false, text, sizeof text);
    printf("  never changed: %s\n", text);
    printf("  wheel: %s, count %d\n", wheel_seen(), static_cast<int>(wheel_count));
}

// The cast comes before the division to keep the fraction: 1300 us gives 1.3 ms, not 1.
static double ms(int64_t us) {
    return static_cast<double>(us) / 1000.0;
}

// What a real pendant does with its 1 ms polling interval is not known in advance: the
// rate and the gaps say how often it reports, and how evenly.
static void print_rate() {
    // A negative median means no gap was measured, so past this return the shortest and longest
    // gaps hold real values and not their -1 start.
    if (gap_median_us() < 0) {
        printf("  report rate: too few reports to tell; reports not 8 bytes: %d\n",
               reports_bad_short + reports_bad_long);
        return;
    }
    double seconds = static_cast<double>(last_report_us - first_report_us) / 1e6;
    // N reports enclose N - 1 gaps: 101 reports over 2 seconds make 50.0 a second. The test avoids
    // dividing by zero when both times are equal.
    double rate = seconds > 0 ? (reports_taken - 1) / seconds : 0;
    printf("  report rate: %.1f a second; gaps: shortest %.1f ms, median %.1f ms, longest "
           "%.1f ms; reports not 8 bytes: %d\n",
           rate, ms(gap_shortest_us), ms(gap_median_us()), ms(gap_longest_us),
           reports_bad_short + reports_bad_long);
}

void print_summary(bool given_back) {
    printf("lumtra --check: summary\n");
    printf("  reports: %d received, %d answered, %d bad (%d short, %d long, %d failed)\n",
           reports_taken, reports_answered, reports_bad(), reports_bad_short, reports_bad_long,
           reports_bad_failed);
    printf("  transfer errors: %d; output reports not taken: %d\n", transfer_errors(),
           outputs_not_taken);
    // Without a report there are no baselines, and every button would be listed as never changed.
    if (reports_taken > 0) print_seen();
    printf("  pendant released%s\n", given_back ? ", kernel driver given back" : "");
    print_rate();
}
