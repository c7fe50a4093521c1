// What lumtra and a keeper that started it (lumtra-keeper) tell each other.
#pragma once

// Takes what the keeper says in the environment: LUMTRA_STARTED_AGAIN (a keeper
// starts lumtra again after one died) and LUMTRA_READY_FD (its socket).
void take_keeper_note();

// Writes one byte ('r') on the keeper's socket, if there is one, and from then on a
// stop is noted there too. Nothing without a keeper.
void say_ready();
