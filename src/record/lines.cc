// The decoding is the component's own (pendant_report.h) with the names the check shows
// (pendant_names.h), so that a recording says what lumtra made of each report, not
// another reading of it.
#include "record/lines.h"

#include <cstdarg>  // va_list
#include <cinttypes> // PRId64
#include <cstdio>   // vsnprintf

#include "frame/pendant_names.h"  // mode_name, axis_name
#include "frame/pendant_report.h" // read_controls, wheel_detents, mode_of_controls

// Renders recorded events as text, one call of event_lines per event in the order they were
// recorded. These statics carry the decoding from one event to the next, so a skipped or repeated
// call changes what later lines say. begin_lines starts them over for each recording, and nothing
// here locks them, so two recordings cannot be rendered at once.
static bool have_report;   // a report came before this one since the last connect
static uint8_t last_wheel; // its wheel counter
static int32_t standing;   // the mode the controls held
static bool have_pins;     // the command outputs were shown
static uint32_t last_pins; // as they stood

// last_wheel and last_pins may keep old values: neither is used until its flag is true again.
void begin_lines() {
    have_report = false;
    standing = MODE_NONE;
    have_pins = false;
}

// Appends to the text, never past its end.
struct Text {
    char *p;
    size_t size;
    size_t used;
};

static void add(Text &t, const char *format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf returns the length it wanted, not what fitted, so the sum is clamped to leave `used`
// on the terminating zero. With size 1024, used 1020 and n 10, used becomes 1023, and later calls
// add nothing.
static void add(Text &t, const char *format, ...) {
    if (t.used >= t.size) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(t.p + t.used, t.size - t.used, format, args);
    va_end(args);
    if (n > 0) t.used = t.used + static_cast<size_t>(n) < t.size ? t.used + n : t.size - 1;
}

static void add_time(Text &t, int64_t us) {
    add(t, "%" PRId64 ".%06" PRId64, us / 1000000, us % 1000000);
}

static void add_hex(Text &t, const uint8_t *bytes, int count) {
    for (int i = 0; i < count; i++) add(t, i ? " %02x" : "%02x", bytes[i]);
}

static void add_input(Text &t, const RecordedEvent &e) {
    PendantControls c{};
    read_controls(e.in, &c);
    add_time(t, e.t_us);
    add(t, " in  ");
    add_hex(t, e.in, SLOT_IN_BYTES);
    if (have_report)
        add(t, "  wheel=%u(%+d)", c.wheel, wheel_detents(last_wheel, c.wheel));
    else
        add(t, "  wheel=%u(start)", c.wheel);
    // The mode before this report goes in and the new one comes out, so this runs exactly once per
    // report.
    standing = mode_of_controls(c, standing);
    add(t, " axis=%s msw=%u EN=%u dclick=%u estop=%u offline=%u press=%u value=%u clock=%u"
           " mode=\"%s\"\n",
        axis_name(c.axis), c.mode_sel, c.en, c.dclick, c.estop, c.offline, c.jog_press,
        c.jog_value, c.clock, mode_name(standing));
    // Set only after the wheel text above has used the previous report's counter.
    have_report = true;
    last_wheel = c.wheel;
}

static void add_output(Text &t, const RecordedEvent &e) {
    add_time(t, e.t_us);
    add(t, " out ");
    add_hex(t, e.out, SLOT_OUT_BYTES);
    add(t, "  display=\"");
    for (int i = 0; i < 16; i++) {
        uint8_t b = e.out[i];
        // Quote and backslash are escaped too, so that the quoted display text has one reading: a
        // backslash shows as \x5c.
        if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\')
            add(t, "%c", b);
        else
            add(t, "\\x%02x", b);
    }
    add(t, "\" counter=%u\n", e.out[17]);
}

// Only the outputs that changed; all that are at 1 the first time.
static void add_pins(Text &t, const RecordedEvent &e) {
    // All ones the first time, so that a first state of 0 still gets its line. Later, 5 followed
    // by 6 gives 3: jog.0.plus=0 and jog.0.minus=1.
    uint32_t changed = have_pins ? e.pins ^ last_pins : ~0u;
    if (changed == 0) return;
    add_time(t, e.t_us);
    add(t, have_pins ? " pins" : " pins at 1:");
    bool any = false;
    for (int i = 0; i < COMMAND_PINS; i++) {
        uint32_t bit = 1u << i;
        if (!(changed & bit)) continue;
        if (!have_pins && !(e.pins & bit)) continue;
        add(t, have_pins ? " %s=%u" : " %s", command_pin_names[i], (e.pins & bit) ? 1 : 0);
        any = true;
    }
    // Completes the first line when every output is at 0.
    if (!any) add(t, " none");
    add(t, "\n");
    have_pins = true;
    last_pins = e.pins;
}

static void add_event(Text &t, const RecordedEvent &e, const char *what) {
    add_time(t, e.t_us);
    add(t, " %s\n", what);
}

size_t event_lines(const RecordedEvent &e, char *text, size_t size) {
    Text t{text, size, 0};
    if (size == 0) return 0;
    text[0] = 0;
    switch (e.kind) {
    case EVENT_REPORT:
        add_input(t, e);
        add_output(t, e);
        add_pins(t, e);
        break;
    case EVENT_CHECK:
        add_input(t, e);
        add_output(t, e);
        break;
    // Here e.pins is a byte count, so add_pins must not see it: 3 shows three bytes, 12 the first
    // eight.
    case EVENT_BAD_INPUT:
        add_time(t, e.t_us);
        add(t, " bad %u bytes%s ", e.pins, e.pins > SLOT_IN_BYTES ? " (first 8)" : "");
        add_hex(t, e.in, e.pins < SLOT_IN_BYTES ? static_cast<int>(e.pins) : SLOT_IN_BYTES);
        add(t, "  not decoded\n");
        break;
    case EVENT_LOST:
        add_event(t, e, "lost  the pendant is gone or failing: outputs to their safe state");
        add_pins(t, e);
        // The next report shows wheel=N(start), as no detents are counted across a loss. have_pins
        // stays, so the outputs still show only changes.
        have_report = false;
        break;
    case EVENT_CONNECTED:
        add_event(t, e, "connected  the pendant was opened");
        have_report = false;
        break;
    case EVENT_SILENT:
        add_event(t, e, "silent  no report for a second with a jog held: direction pins dropped");
        add_pins(t, e);
        break;
    default: add_event(t, e, "unknown event"); break;
    }
    return t.used;
}
