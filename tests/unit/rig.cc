// The unit tests' pin record: every slot points at a variable of the rig.
#include "rig.h"

#include <cstring>
#include <stdexcept>

#include "control/commands.h"
#include "control/jog.h"
#include "frame/cycle_state.h"
#include "record/ring.h"
#include "report_cycle.h"

// Backs each pin with the array element at the pin's own index in pin_specs, so one lookup in
// index() yields both the type check and the storage. The constructor points the record's slots at
// those elements and hands the record to the component through the global hal_pins, so report
// cycles work on the newest rig. run() copies the bytes to in_buf, runs a cycle and then checks
// the outputs.
Rig::Rig() {
    for (int i = 0; i < PIN_COUNT; i++) {
        const PinSpec &pin = pin_specs[i];
        switch (pin.type) {
        case PIN_BIT: *pin_slot<hal_bit_t>(&record_, pin) = &bits_[i]; break;
        case PIN_FLOAT: *pin_slot<hal_float_t>(&record_, pin) = &floats_[i]; break;
        case PIN_S32: *pin_slot<hal_s32_t>(&record_, pin) = &s32s_[i]; break;
        case PIN_U32: *pin_slot<hal_u32_t>(&record_, pin) = &u32s_[i]; break;
        }
    }
    hal_pins = &record_;
    for (int i = 0; i < COMMAND_PINS; i++)
        command_pin_[i] = index(std::string("lumtra.") + command_pin_names[i], PIN_BIT);
    // Module state is global and outlasts a rig; without the reset a test would start from what
    // the one before it left.
    reset_report_state();
}

int Rig::index(const std::string &name, PinType type) const {
    for (int i = 0; i < PIN_COUNT; i++)
        if (name == pin_specs[i].name) {
            // Each type has its own array, so a wrong type would otherwise hand out an element
            // that no slot points at.
            if (pin_specs[i].type != type) throw std::logic_error("wrong type for pin " + name);
            return i;
        }
    throw std::logic_error("no pin " + name);
}

hal_bit_t &Rig::bit(const std::string &name) {
    return bits_[index(name, PIN_BIT)];
}
hal_float_t &Rig::flt(const std::string &name) {
    return floats_[index(name, PIN_FLOAT)];
}
hal_s32_t &Rig::s32(const std::string &name) {
    return s32s_[index(name, PIN_S32)];
}
hal_u32_t &Rig::u32(const std::string &name) {
    return u32s_[index(name, PIN_U32)];
}

void Rig::run(const Report &report) {
    memcpy(in_buf, report.bytes, sizeof report.bytes);
    report_cycle();
    expect_bits_match_pins("after a report");
}

uint32_t Rig::command_outputs() {
    uint32_t pins = 0;
    for (int i = 0; i < COMMAND_PINS; i++)
        if (bits_[command_pin_[i]]) pins |= 1u << i;
    return pins;
}

void Rig::run(const Report &report, int n) {
    for (int i = 0; i < n; i++)
        run(report);
}

std::string Rig::line() const {
    // The explicit length matters: built from the pointer alone, the string would end at the first
    // zero byte.
    return std::string(reinterpret_cast<const char *>(out_buf), DISPLAY_SIZE);
}
