// The times of the last DEATH_LIMIT deaths, oldest overwritten.
#include "keeper/deaths.h"

#include <time.h> // clock_gettime, CLOCK_MONOTONIC

unsigned restarts;

static double died_at[DEATH_LIMIT];
static int deaths;

static double now_s() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void note_death() {
    died_at[deaths % DEATH_LIMIT] = now_s();
    deaths++;
}

// The oldest of the last DEATH_LIMIT is the one that must be recent.
bool too_many_deaths() {
    if (deaths < DEATH_LIMIT) return false;
    return now_s() - died_at[deaths % DEATH_LIMIT] <= DEATH_WINDOW_S;
}
