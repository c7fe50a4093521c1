// hal_setup: the component "lumtra", its pin record in HAL shared memory, and every pin.
#include "frame/hal_setup.h"

#include <hal.h>   // hal_init, hal_malloc, hal_pin_*_new
#include <rtapi.h> // rtapi_get_msg_level, rtapi_set_msg_level

#include "frame/name_holder.h" // find_name_holder
#include "frame/pin_table.h"   // pin_specs, pin_slot
#include "frame/start_error.h" // start_error

static int create_pin(const PinSpec &pin) {
    switch (pin.type) {
    case PIN_BIT:
        return hal_pin_bit_new(pin.name, pin.dir, pin_slot<hal_bit_t>(hal_pins, pin), hal_comp_id);
    case PIN_FLOAT:
        return hal_pin_float_new(pin.name, pin.dir, pin_slot<hal_float_t>(hal_pins, pin),
                                 hal_comp_id);
    case PIN_S32:
        return hal_pin_s32_new(pin.name, pin.dir, pin_slot<hal_s32_t>(hal_pins, pin), hal_comp_id);
    case PIN_U32:
        return hal_pin_u32_new(pin.name, pin.dir, pin_slot<hal_u32_t>(hal_pins, pin), hal_comp_id);
    }
    return -1;
}

// The name is the usual reason, and the remedy depends on whether its holder still runs:
// halcmd unload ends a running process, but the entry of a killed one stays until the
// HAL is shut down.
static void hal_init_failed() {
    int pid;
    switch (find_name_holder("lumtra", &pid)) {
    case HOLDER_RUNNING:
        start_error("hal_init failed: a component named lumtra is already loaded, by process %d;"
                    " end it with 'halcmd unload lumtra' first",
                    pid);
        break;
    case HOLDER_LEFT_BEHIND:
        start_error("hal_init failed: a component named lumtra was left in the HAL by process %d,"
                    " which was killed; clear it with 'halrun -U' or by restarting LinuxCNC",
                    pid);
        break;
    case HOLDER_UNKNOWN: start_error("hal_init failed"); break;
    }
}

// Every slot must hold a live pin before the report cycle runs, so a pin that cannot be
// created ends the start-up like the other two HAL failures.
static void create_component() {
    hal_comp_id = hal_init("lumtra");
    if (hal_comp_id <= 0) {
        hal_init_failed();
        return;
    }
    hal_pins = static_cast<LumtraPins *>(hal_malloc(sizeof(LumtraPins)));
    if (hal_pins == nullptr) {
        start_error("unable to allocate HAL shared memory");
        return;
    }
    for (const PinSpec &pin : pin_specs) {
        if (create_pin(pin) < 0) {
            start_error("unable to create pin %s", pin.name);
            return;
        }
    }
}

// A failure is told in one line of our own; the HAL library's messages would add a
// second one before it.
void hal_setup() {
    int level = rtapi_get_msg_level();
    rtapi_set_msg_level(RTAPI_MSG_NONE);
    create_component();
    rtapi_set_msg_level(level);
}
