// The display's number fields: printf conversions into fixed scratch texts.
#include "display/fields.h"

#include <cstdint> // uint64_t
#include <cstring> // memcpy, memset

#include "control/settings.h"   // step_size_ind, DROdecimalInd, DROdecimal, VslowRateInd, VslowRate
#include "control/switches.h"   // NO_AXIS
#include "display/fixed_text.h" // fixed_text
#include "frame/cycle_state.h"  // out_buf, step_sizes
#include "frame/pins.h"         // hal_pins

char xdro[SCRATCH_SIZE];
char c_percent_dro[SCRATCH_SIZE];
char stepDro[SCRATCH_SIZE];

// A field's printf conversion, "%[+]width.precisionf".
struct Conversion {
    int width;
    int precision;
    bool plus;
};

constexpr Conversion POSITION_WIDE = {10, 4, true}; // "%+10.4f": two decimals shown
constexpr Conversion POSITION_MID = {9, 4, true};   // "%+9.4f": three decimals shown
constexpr Conversion POSITION = {8, 4, true};       // "%+8.4f": four decimals shown
constexpr Conversion STEP = {6, 4, false};          // "%6.4f"
constexpr Conversion STEP_SIZE = {5, 5, false};     // "%5.5f"
constexpr Conversion ONE_DECIMAL = {5, 1, false};   // "%5.1f"

// What a scratch text was last rendered from. A render writes the same characters for
// the same value in the same conversion, and most reports show the numbers the report
// before showed, so such a render is left out: the scratch already holds its text.
struct Rendered {
    uint64_t bits; // the value's bits: -0 and 0, and each NaN, count apart
    Conversion conversion;
    bool valid; // false until the first render, and after a reset
};

static Rendered rendered[3]; // of xdro, c_percent_dro, stepDro

static Rendered *rendered_of(const char *scratch) {
    if (scratch == xdro) return &rendered[0];
    if (scratch == c_percent_dro) return &rendered[1];
    if (scratch == stepDro) return &rendered[2];
    return nullptr;
}

static bool same(Conversion a, Conversion b) {
    return a.width == b.width && a.precision == b.precision && a.plus == b.plus;
}

// Every rendering is bounded by the scratch size, so no value, however large or not a
// number, writes past it; the shown characters are the text's leading ones.
static void render(char *scratch, Conversion c, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    Rendered *last = rendered_of(scratch);
    if (last && last->valid && last->bits == bits && same(last->conversion, c)) return;
    fixed_text(scratch, SCRATCH_SIZE, value, c.width, c.precision, c.plus);
    if (last) *last = {bits, c, true};
}

// The conversion always makes four decimals; a wider one pushes the last of them out of
// the eight characters shown, which is how the decimals setting takes effect.
void position_field(int at, int axis) {
    static const Conversion by_decimals[3] = {POSITION_WIDE, POSITION_MID, POSITION};
    render(xdro, by_decimals[DROdecimalInd], *hal_pins->axis_pos_relative[axis]);
    copy_scratch(at, xdro, 8);
}

void go_to_zero_field(int at) {
    render(xdro, POSITION, *hal_pins->axis_pos_relative[0]);
    copy_scratch(at, xdro, 8);
}

// Below 1.0 the leading zero gives way to a blank: " .0010" for 0.001.
void step_field(int at) {
    float increment = step_sizes()[step_size_ind];
    render(stepDro, STEP, static_cast<double>(increment));
    copy_scratch(at, stepDro, 6);
    if (increment < 1.0f) out_buf[at] = ' ';
}

void step_size_field(int at) {
    render(xdro, STEP_SIZE, static_cast<double>(step_sizes()[step_size_ind]));
    copy_scratch(at, xdro, 6);
}

void percentage_field(int at, float percent, char *scratch) {
    render(scratch, ONE_DECIMAL, static_cast<double>(percent));
    copy_scratch(at, scratch, 5);
}

// Units per minute: the page marks it "/M". Without a selected axis the last text of
// the scratch is shown again.
void velocity_field(int at, float percent, int axis) {
    if (axis != NO_AXIS) {
        double max_vel = *hal_pins->axis_velocity[axis].axis_max_velocity;
        render(c_percent_dro, ONE_DECIMAL, static_cast<double>(percent) * max_vel / 100.0 * 60.0);
    }
    copy_scratch(at, c_percent_dro, 5);
}

void override_field(int at, double factor) {
    render(xdro, ONE_DECIMAL, factor * 100.0);
    copy_scratch(at, xdro, 5);
}

void max_velocity_field(int at) {
    render(xdro, ONE_DECIMAL, *hal_pins->max_velocity_value * 60.0);
    copy_scratch(at, xdro, 5);
}

void decimal_digit(int at) {
    out_buf[at] = static_cast<uint8_t>(DROdecimal[DROdecimalInd]);
}

void slow_rate_digit(int at) {
    out_buf[at] = static_cast<uint8_t>(VslowRate[VslowRateInd] & 0xFF);
}

void forget_rendered() {
    for (Rendered &r : rendered)
        r.valid = false;
}

void reset_fields() {
    memset(xdro, 0, sizeof xdro);
    memset(c_percent_dro, 0, sizeof c_percent_dro);
    memset(stepDro, 0, sizeof stepDro);
    forget_rendered();
}
