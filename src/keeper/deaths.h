// The restart limit, after systemd's StartLimitBurst: so many deaths within so long and
// lumtra is not started again.
#pragma once

constexpr int DEATH_LIMIT = 5;          // deaths within DEATH_WINDOW_S that end the restarts
constexpr double DEATH_WINDOW_S = 60.0; // seconds

extern unsigned restarts; // restarts so far

// Counts one death now.
void note_death();
// True once DEATH_LIMIT deaths came within DEATH_WINDOW_S.
bool too_many_deaths();
