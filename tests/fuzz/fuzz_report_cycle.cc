// libFuzzer target: whole report cycles on arbitrary input reports and input-pin values.
// Any crash, out-of-bounds access or undefined behaviour is a finding; so is a broken
// invariant of the output report or of the settings, and so is a display that differs
// when every number is rendered afresh instead of kept from the report before.
#include <cstdint>
#include <cstring>
#include <vector>

#include "control/settings.h"
#include "display/fields.h"
#include "frame/cycle_state.h"
#include "rig.h"

namespace {

// Takes n bytes from the input, or zeros once it runs out.
struct Input {
    const uint8_t *data;
    size_t size;
    void take(void *out, size_t n) {
        size_t k = n < size ? n : size;
        memcpy(out, data, k);
        memset(static_cast<uint8_t *>(out) + k, 0, n - k);
        data += k;
        size -= k;
    }
    uint8_t byte() {
        uint8_t b;
        take(&b, 1);
        return b;
    }
};

// A flag byte picks which pins this report changes, so most reports keep most values.
void set_pins(Rig &rig, Input &in) {
    uint8_t which = in.byte();
    for (int i = 0; i < PIN_COUNT; i++) {
        const PinSpec &pin = pin_specs[i];
        // Outputs that the component reads back are fair game too.
        if (((which + i) & 7) != 0) continue;
        switch (pin.type) {
        case PIN_BIT: rig.bit(pin.name) = in.byte() & 1; break;
        case PIN_FLOAT: {
            double v;
            in.take(&v, sizeof v);
            rig.flt(pin.name) = v;
            break;
        }
        case PIN_S32: {
            int32_t v;
            in.take(&v, sizeof v);
            rig.s32(pin.name) = v;
            break;
        }
        case PIN_U32: {
            uint32_t v;
            in.take(&v, sizeof v);
            rig.u32(pin.name) = v;
            break;
        }
        }
    }
}

void check_invariants() {
    if (out_buf[16] || out_buf[18] || out_buf[19]) __builtin_trap();
    if (step_size_ind < 0 || step_size_ind > 8) __builtin_trap();
    if (VslowRateInd < 0 || VslowRateInd > 2) __builtin_trap();
    if (DROdecimalInd < 0 || DROdecimalInd > 2) __builtin_trap();
}

// The output reports of the whole session, one after the other.
std::vector<uint8_t> session(const uint8_t *data, size_t size, bool fresh_renders) {
    Rig rig;
    Input in = {data, size};
    std::vector<uint8_t> outputs;
    while (in.size > 0) {
        Report report;
        in.take(report.bytes, sizeof report.bytes);
        set_pins(rig, in);
        if (fresh_renders) forget_rendered();
        rig.run(report);
        check_invariants();
        outputs.insert(outputs.end(), out_buf, out_buf + OUT_REPORT_SIZE);
    }
    return outputs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (session(data, size, false) != session(data, size, true)) __builtin_trap();
    return 0;
}
