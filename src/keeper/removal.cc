// hal_exit removes any component by its id, but the HAL library counts its own users in
// each process and lets go of the HAL's memory when the count falls to 0, leaving that
// process's own entry behind. So the keeper joins the HAL for the moment, and a forked
// copy of it (which shares the joining, but owns no entry) removes the dead component;
// the keeper then leaves with its own entry, and the HAL has neither.
#include "keeper/removal.h"

#include <hal.h>      // hal_init, hal_exit
#include <stdio.h>    // fprintf, snprintf
#include <sys/wait.h> // waitpid
#include <unistd.h>   // fork, getpid, _exit

#include <errno.h> // errno, EINTR

#include "keeper/wiring.h" // dead_comp_id

bool remove_dead_component() {
    if (dead_comp_id == 0) return true;
    char name[48];
    snprintf(name, sizeof name, "lumtra-keeper-%d", static_cast<int>(getpid()));
    int own = hal_init(name);
    if (own < 0) {
        fprintf(stderr, "lumtra-keeper: cannot join the HAL (%d) to remove the dead lumtra\n", own);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) _exit(hal_exit(dead_comp_id) == 0 ? 0 : 1);
    int status = 1 << 8;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    hal_exit(own);
    bool removed = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!removed) fprintf(stderr, "lumtra-keeper: the HAL kept the dead lumtra's component %d\n", dead_comp_id);
    return removed;
}
