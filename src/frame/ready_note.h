// What lumtra and a keeper that started it (lumtra-keeper) tell each other.
#pragma once

// A keeper that starts lumtra again after one died says so in LUMTRA_STARTED_AGAIN.
void take_keeper_note();

// Writes one byte to the descriptor that LUMTRA_READY_FD names, if it does, and closes
// it, so that no child of lumtra holds it. Nothing without the variable.
void say_ready();
