// lumtra as the keeper's child: started, waited for until ready, waited for until it ends.
#pragma once

#include <signal.h>    // sig_atomic_t
#include <sys/types.h> // pid_t

extern volatile sig_atomic_t lumtra_pid; // the running lumtra's pid, 0 while none runs
extern int lumtra_status;                // waitpid status of the last lumtra that ended
extern pid_t ended_pid;                  // pid of the last lumtra that ended
extern bool lumtra_ready;                // true once the running lumtra said its component is ready
extern bool lumtra_asked_to_stop;         // the last lumtra that ended had been asked to stop

// The program and its arguments, as given to the keeper (argv[1] on). Set once at start.
void take_command(char **argv);
// Starts lumtra; a restart also waits until its component is ready or it ends (then
// lumtra_pid is 0 and lumtra_status says how). The first start and every restart go
// through here.
void start_lumtra();
// Blocks until the running lumtra ends; a stopped one is not an end.
void wait_for_lumtra();
// 128 + signal for a lumtra that died by a signal, else its exit status.
int lumtra_end_status();
