// A pin record on plain variables and a way to feed the report cycle one input report.
#pragma once

#include <cstdint>
#include <string>

#include "frame/pin_table.h"

// One input report, built field by field: Report().msw(1).asw(1).wheel(3).
struct Report {
    uint8_t bytes[8] = {};
    Report &wheel(int counter) {
        bytes[0] = static_cast<uint8_t>(counter);
        return *this;
    }
    Report &press(int flag = 1) {
        bytes[1] = static_cast<uint8_t>(flag);
        return *this;
    }
    Report &asw(int pos) {
        return set(2, 0x0F, pos);
    }
    Report &msw(int pos) {
        return set(3, 0x0F, pos);
    }
    Report &ol(bool on = true) {
        return set(2, 0x10, on ? 0x10 : 0);
    }
    Report &es(bool on = true) {
        return set(2, 0x20, on ? 0x20 : 0);
    }
    Report &en(bool on = true) {
        return set(2, 0x40, on ? 0x40 : 0);
    }
    Report &dclick(bool on = true) {
        return set(2, 0x80, on ? 0x80 : 0);
    }
    Report &half(bool on = true) {
        return set(3, 0x10, on ? 0x10 : 0);
    }
    Report &velocity(int value) {
        bytes[4] = static_cast<uint8_t>(value >> 8);
        bytes[5] = static_cast<uint8_t>(value);
        return *this;
    }

  private:
    Report &set(int byte, int mask, int value) {
        bytes[byte] = static_cast<uint8_t>((bytes[byte] & ~mask) | (value & mask));
        return *this;
    }
};

// Every pin of the component backed by a variable of the test; module state starts afresh.
class Rig {
  public:
    Rig();
    hal_bit_t &bit(const std::string &name);
    hal_float_t &flt(const std::string &name);
    hal_s32_t &s32(const std::string &name);
    hal_u32_t &u32(const std::string &name);
    // Runs one report cycle on this input report.
    void run(const Report &report);
    // Runs the same report n times.
    void run(const Report &report, int n);
    // The display line as 16 characters, zero bytes included.
    std::string line() const;
    // The 23 command outputs read from their pins, bit i for command_pin_names[i].
    uint32_t command_outputs();
    // Fails the test unless the owners' bits and the newest recorded event say what the
    // command pins hold; run after every report.
    void expect_bits_match_pins(const char *when);

  private:
    int index(const std::string &name, PinType type) const;
    LumtraPins record_{};
    hal_bit_t bits_[PIN_COUNT] = {};
    hal_float_t floats_[PIN_COUNT] = {};
    hal_s32_t s32s_[PIN_COUNT] = {};
    hal_u32_t u32s_[PIN_COUNT] = {};
    int command_pin_[32] = {}; // index in bits_ of command_pin_names[i]
};
