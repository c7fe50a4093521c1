// The component's pins as data: name, type, direction and slot, in creation order.
#pragma once

#include <cstddef> // size_t

#include "frame/pins.h" // LumtraPins, hal_pin_dir_t

enum PinType { PIN_BIT, PIN_FLOAT, PIN_S32, PIN_U32 };

struct PinSpec {
    const char *name;  // the HAL name, with or without the "lumtra." prefix
    PinType type;      // the HAL type of the pin's value
    hal_pin_dir_t dir; // HAL_IN: the component reads it; HAL_OUT: it drives it
    size_t offset;     // where the pin's slot sits in LumtraPins
};

// The 81 pins of the component's interface, then lumtra.is-connected, lumtra.heartbeat and
// lumtra.estop.button.
constexpr int PIN_COUNT = 84;
extern const PinSpec pin_specs[PIN_COUNT];

// The slot of one pin in a record; the cast matches the slot's declared type.
template <typename Value> Value **pin_slot(LumtraPins *record, const PinSpec &pin) {
    return reinterpret_cast<Value **>(reinterpret_cast<char *>(record) + pin.offset);
}
