// Preloaded into lumtra for the start check. It marks the moment the component is
// ready in the HAL, so that the check lists its pins only once they all exist. And a
// lumtra that ends by itself when it finds no pendant removes itself from the HAL
// within milliseconds, too soon for halcmd to list its pins: this holds hal_exit until
// the check has read them (or ten seconds pass), then lets the real hal_exit run and
// returns its result unchanged. A lumtra that waits for its pendant until it is
// stopped reaches hal_exit after the check has released it, and is not held at all.
#include <dlfcn.h>  // dlsym
#include <unistd.h> // access, usleep

#include <cstdio>  // fopen, snprintf
#include <cstdlib> // getenv

static void mark(const char *dir, const char *name) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", dir, name);
    if (std::FILE *f = std::fopen(path, "w")) std::fclose(f);
}

static void wait_for_release(const char *dir) {
    mark(dir, "held");
    char path[4096];
    std::snprintf(path, sizeof path, "%s/release", dir);
    for (int tick = 0; tick < 1000 && access(path, F_OK) != 0; tick++)
        usleep(10000);
}

extern "C" int hal_ready(int comp_id) {
    auto real_hal_ready = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "hal_ready"));
    int result = real_hal_ready ? real_hal_ready(comp_id) : -1;
    if (const char *dir = std::getenv("LUMTRA_HOLD_DIR"); dir && result == 0) mark(dir, "ready");
    return result;
}

extern "C" int hal_exit(int comp_id) {
    if (const char *dir = std::getenv("LUMTRA_HOLD_DIR")) wait_for_release(dir);
    auto real_hal_exit = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "hal_exit"));
    return real_hal_exit ? real_hal_exit(comp_id) : -1;
}
