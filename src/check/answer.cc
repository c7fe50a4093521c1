// The check's display text: the last input that changed, in the pendant's 16 characters.
#include "check/answer.h"

#include <cstdio>  // snprintf
#include <cstring> // memset, memcpy, strlen

#include "check/inputs.h"        // inputs, last_change, wheel_*, mode_of_inputs
#include "frame/pendant_names.h" // mode_short, axis_name

static uint8_t counter; // rolling, wraps 255 -> 0, as the component's

static void describe_change(char *text, size_t size) {
    const PendantControls &in = inputs;
    switch (last_change) {
    case NOTHING_YET: snprintf(text, size, "lumtra --check"); break;
    case MODE_SELECTOR:
        snprintf(text, size, "MODE %d %s", in.mode_sel, mode_short(mode_of_inputs(in)));
        break;
    case AXIS_SELECTOR: snprintf(text, size, "AXIS %d %s", in.axis, axis_name(in.axis)); break;
    case EN_BUTTON: snprintf(text, size, "EN %d", in.en); break;
    case DOUBLE_CLICK: snprintf(text, size, "DCLICK %d", in.dclick); break;
    case ESTOP_BUTTON: snprintf(text, size, "ESTOP %d", in.estop); break;
    case OFFLINE_SWITCH: snprintf(text, size, "OFFLINE %d", in.offline); break;
    case JOG_BUTTON: snprintf(text, size, "JOG %d v %u", in.jog_press, in.jog_value); break;
    case JOG_VALUE: snprintf(text, size, "JOG %d v %u", in.jog_press, in.jog_value); break;
    case WHEEL_TURN:
        snprintf(text, size, "WHEEL %+d cnt %d", static_cast<int>(wheel_step),
                 static_cast<int>(wheel_count));
        break;
    }
}

// Padded with spaces: the display shows every one of its 16 bytes.
void answer_text(char *text) {
    char line[ANSWER_TEXT + 1];
    describe_change(line, sizeof line);
    size_t n = strlen(line);
    memset(text, ' ', ANSWER_TEXT);
    memcpy(text, line, n);
    text[ANSWER_TEXT] = 0;
}

void compose_answer(uint8_t *out) {
    char text[ANSWER_TEXT + 1];
    answer_text(text);
    memset(out, 0, ANSWER_SIZE);
    memcpy(out, text, ANSWER_TEXT);
    out[ANSWER_COUNTER] = counter++;
}
