// The report buffers and the frame's own small steps of the report cycle.
#pragma once

#include <cstdint> // uint8_t

#include "frame/pendant_report.h" // IN_REPORT_SIZE
#include "frame/pins.h"           // STEP_SIZE_COUNT

constexpr int OUT_REPORT_SIZE = 20; // bytes of an output report to endpoint 0x01
constexpr int DISPLAY_SIZE = 16;    // output bytes 0 to 15 are the display line
constexpr int COUNTER_BYTE = 17;    // output byte 17 carries the rolling counter

// Owned here.
extern uint8_t in_buf[IN_REPORT_SIZE];   // the latest complete input report
extern uint8_t out_buf[OUT_REPORT_SIZE]; // the output report; never cleared between reports
extern uint8_t cnt_2;                    // rolling counter for byte 17, wraps 255 -> 0
extern float step_size[STEP_SIZE_COUNT]; // stepsize-1..9, single precision: read by step_sizes()
extern uint8_t first_report;             // 1: this report is the first since the pendant opened
extern uint8_t started_again;            // 1: a keeper started this lumtra after one died, until its first report is done

// The table falls due at the start of every report; the first step of the report that
// reads it, through step_sizes(), converts the nine pins.
void step_size_refresh();
// The step-size table as of this report: stepsize-1..9 in single precision.
const float *step_sizes();
void startup_copy();
void counter_stamp();
void pendant_opened();
void report_done();
void reset_cycle_state();
// This lumtra was started again by a keeper after one died (before the first report).
void mark_started_again();
