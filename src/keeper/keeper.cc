// lumtra-keeper: starts lumtra, and starts it again when it dies, with its pins on the
// signals they were on. A process of its own, blocked in waitpid while all is well:
// lumtra stays what it is, and its end in order (unload, LinuxCNC's shutdown, an error
// at start) ends the keeper with the same status.
#include <signal.h>   // signal, SIGPIPE
#include <stdio.h>    // fprintf
#include <string.h>   // strcmp, strsignal
#include <sys/wait.h> // WIFSIGNALED, WTERMSIG

#include "keeper/deaths.h"       // note_death, too_many_deaths, restarts
#include "keeper/lumtra_child.h" // take_command, start_lumtra, wait_for_lumtra, lumtra_*
#include "keeper/removal.h"      // remove_dead_component
#include "keeper/stop.h"         // catch_stop_signals, stop_signal
#include "keeper/wiring.h"       // read_wiring, make_outputs_safe, put_wiring_back, ...

static int usage() {
    fprintf(stderr, "usage: lumtra-keeper PROGRAM [ARG...]\n"
                    "Runs PROGRAM (lumtra) and starts it again when it dies by a signal; "
                    "see man lumtra-keeper.\n");
    return 2;
}

// Only a lumtra that died by a signal while it was in the HAL and nobody had asked it
// to stop is started again: one that ended in order is meant to be gone.
static bool died_in_the_hal() {
    if (!WIFSIGNALED(lumtra_status) || stop_signal) return false;
    return dead_comp_id != 0;
}

// A lumtra asked to stop that then died (killed because its end took too long, a crash
// on its way out) is not started again: the HAL it would join may be going away.
static int say_death_while_ending() {
    int sig = WTERMSIG(lumtra_status);
    fprintf(stderr, "lumtra-keeper: lumtra died by signal %d (%s) while it was ending: not started again\n",
            sig, strsignal(sig));
    return lumtra_end_status();
}

static void say_death() {
    int sig = WTERMSIG(lumtra_status);
    fprintf(stderr, "lumtra-keeper: lumtra died by signal %d (%s); starting it again\n", sig, strsignal(sig));
}

// The dead lumtra left no process to watch the pendant: the guard's outputs fall safe
// by themselves, the wiring's signals stay without a writer, and the keeper leaves, so
// that nothing keeps the HAL's end waiting for it.
static int give_up() {
    int sig = WTERMSIG(lumtra_status);
    fprintf(stderr,
            "lumtra-keeper: lumtra died %d times within %.0f s, the last by signal %d (%s): not started "
            "again; the pendant does nothing until LinuxCNC is restarted (lumtra's own lines above say "
            "what it met)\n",
            DEATH_LIMIT, DEATH_WINDOW_S, sig, strsignal(sig));
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) return usage();
    // A halcmd that ends early must not end the keeper through its pipe.
    signal(SIGPIPE, SIG_IGN);
    take_command(argv + 1);
    catch_stop_signals(&lumtra_pid);
    start_lumtra();
    for (;;) {
        wait_for_lumtra();
        if (!WIFSIGNALED(lumtra_status) || stop_signal) return lumtra_end_status();
        if (lumtra_asked_to_stop) return say_death_while_ending();
        read_wiring(ended_pid);
        if (!died_in_the_hal()) return lumtra_end_status();
        note_death();
        if (!remove_dead_component()) return lumtra_end_status();
        if (stop_signal) {
            make_outputs_safe(0);
            return lumtra_end_status();
        }
        // The guard hears why before is-connected falls, as with a restart.
        if (too_many_deaths()) {
            tell_guard_gave_up();
            make_outputs_safe(0);
            return give_up();
        }
        restarts++;
        make_outputs_safe(restarts);
        say_death();
        start_lumtra();
        // One that ended at its start, or was asked to stop meanwhile, is waited for.
        if (!lumtra_ready || stop_signal) continue;
        put_wiring_back();
    }
}
