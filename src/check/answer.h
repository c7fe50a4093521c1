// The output report that answers each input report during the check.
#pragma once

#include <cstdint> // uint8_t

constexpr int ANSWER_SIZE = 20;    // bytes of an output report to endpoint 0x01
constexpr int ANSWER_TEXT = 16;    // bytes 0 to 15 are the display line
constexpr int ANSWER_COUNTER = 17; // byte 17 carries a rolling counter

// Fills `out` (ANSWER_SIZE bytes): the display says which input changed last, so that
// a working output endpoint shows on the pendant itself.
void compose_answer(uint8_t *out);
// The display line of compose_answer, as text (ANSWER_TEXT characters and a 0).
void answer_text(char *text);
