// Preloaded into lumtra for the start check: a component that finds no pendant removes
// itself from the HAL within milliseconds, too soon for halcmd to list its pins. This
// holds hal_exit until the check has read them (or ten seconds pass), then lets the
// real hal_exit run and returns its result unchanged.
#include <dlfcn.h>  // dlsym
#include <unistd.h> // access, usleep

#include <cstdio>  // fopen, snprintf
#include <cstdlib> // getenv

static void wait_for_release(const char *dir) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/held", dir);
    if (std::FILE *held = std::fopen(path, "w")) std::fclose(held);
    std::snprintf(path, sizeof path, "%s/release", dir);
    for (int tick = 0; tick < 1000 && access(path, F_OK) != 0; tick++)
        usleep(10000);
}

extern "C" int hal_exit(int comp_id) {
    if (const char *dir = std::getenv("LUMTRA_HOLD_DIR")) wait_for_release(dir);
    auto real_hal_exit = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "hal_exit"));
    return real_hal_exit ? real_hal_exit(comp_id) : -1;
}
