// What the user is told of a pendant that is there but refused: each refusal once.
#pragma once

// Reads usb_failure. Owns, privately, the text of the refusal said last: empty after
// forget_refusal, at most one line of usb_failure's.

// Prints "lumtra: <refusal>; trying again" unless this very refusal was the last said.
void say_refusal();
// After an open or an absence a refusal is news again, even the one said before.
void forget_refusal();
