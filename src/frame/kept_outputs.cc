// Start-up only: the list is short (one entry per count, scale and velocity output).
#include "frame/kept_outputs.h"

#include <stdint.h> // int32_t, uint32_t
#include <stdio.h>  // snprintf
#include <stdlib.h> // getenv, unsetenv, strtod, strtol, strtoul
#include <string.h> // strchr, strcmp, strtok_r

#include "frame/pin_table.h" // pin_specs, pin_slot
#include "frame/pins.h"      // hal_pins

static char kept[8192];

static void keep(const char *name, const char *value) {
    for (const PinSpec &pin : pin_specs) {
        if (strcmp(pin.name, name) || pin.dir != HAL_OUT) continue;
        switch (pin.type) {
        case PIN_FLOAT: **pin_slot<hal_float_t>(hal_pins, pin) = strtod(value, nullptr); break;
        case PIN_S32: **pin_slot<hal_s32_t>(hal_pins, pin) = static_cast<int32_t>(strtol(value, nullptr, 0)); break;
        case PIN_U32: **pin_slot<hal_u32_t>(hal_pins, pin) = static_cast<uint32_t>(strtoul(value, nullptr, 0)); break;
        case PIN_BIT: break;
        }
        return;
    }
}

void take_kept_outputs() {
    const char *given = getenv("LUMTRA_KEPT");
    if (!given) return;
    snprintf(kept, sizeof kept, "%s", given);
    unsetenv("LUMTRA_KEPT");
    char *rest = nullptr;
    for (char *entry = strtok_r(kept, " ", &rest); entry; entry = strtok_r(nullptr, " ", &rest)) {
        char *value = strchr(entry, '=');
        if (!value) continue;
        *value++ = '\0';
        keep(entry, value);
    }
}
