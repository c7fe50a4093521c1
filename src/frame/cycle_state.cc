// Report buffers, the step-size table, the start-up copy and the rolling counter.
#include "frame/cycle_state.h"

#include <cstring> // memset
#include <limits>  // numeric_limits

#include "frame/countdowns.h" // cnt_6

uint8_t in_buf[IN_REPORT_SIZE];
uint8_t out_buf[OUT_REPORT_SIZE];
uint8_t cnt_2;
float step_size[STEP_SIZE_COUNT];
uint8_t first_report = 1;
uint8_t started_again;
static uint8_t step_size_stale; // 1: this report has not yet converted the nine pins

// With IEC 559 floats the infinities are values of the type, so a double beyond FLT_MAX
// lies between two adjacent float values and the conversion rounds it like any other
// (C++17 [conv.double]): to the nearest, an infinity beyond FLT_MAX plus half its last
// step. No test of the range is needed, and none is made nine times a report.
static_assert(std::numeric_limits<float>::is_iec559, "step sizes round by IEC 559 rules");

// Every report takes the nine inputs afresh, so a step size changed in the HAL shows in
// the next report; the table is single precision like the pendant's other numbers. Only
// the jog, step-size and setting pages read it, so most reports convert nothing; one
// that reads it twice converts once, and its steps all see the same table.
void step_size_refresh() {
    step_size_stale = 1;
}

// Unrolled: the loop's own counting was a fifth of the conversion's cost.
const float *step_sizes() {
    if (step_size_stale) {
#pragma GCC unroll 9
        for (int i = 0; i < STEP_SIZE_COUNT; i++)
            step_size[i] = static_cast<float>(*hal_pins->stepsize[i]);
        step_size_stale = 0;
    }
    return step_size;
}

// Once, in report 1999, the axes get their full maximum velocities and the machine is
// taken to be on; after that only the jog steps write the velocity outputs.
void startup_copy() {
    if (cnt_6 != 1) return;
    for (int axis = 0; axis < AXIS_COUNT; axis++) {
        const AxisVelocityPins &v = hal_pins->axis_velocity[axis];
        *v.ini_max_vel = *v.axis_max_velocity;
    }
    *hal_pins->machine_ison = 1;
}

// The pendant takes a changing byte 17 as the sign that the host is alive.
void counter_stamp() {
    out_buf[COUNTER_BYTE] = cnt_2;
    cnt_2 = static_cast<uint8_t>(cnt_2 + 1);
}

// The wheel counter of the first report after an open is a start value, not motion.
void pendant_opened() {
    first_report = 1;
}

void report_done() {
    first_report = 0;
    started_again = 0;
}

void reset_cycle_state() {
    memset(in_buf, 0, sizeof in_buf);
    memset(out_buf, 0, sizeof out_buf);
    cnt_2 = 0;
    memset(step_size, 0, sizeof step_size);
    step_size_stale = 0;
    first_report = 1;
    started_again = 0;
}

void mark_started_again() {
    started_again = 1;
}
