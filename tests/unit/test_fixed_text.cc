// The display's fixed-point text against the C library's printf, conversion by conversion.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "display/fixed_text.h"

namespace {

// One conversion given to both formatters: {10, 4, true} stands for %+10.4f and {5, 1, false} for
// %5.1f.
struct Conversion {
    int width, precision;
    bool plus;
};

// Every conversion the display uses, and a few more widths and precisions.
const Conversion conversions[] = {{10, 4, true}, {9, 4, true},  {8, 4, true}, {6, 4, false},
                                  {5, 5, false}, {5, 1, false}, {0, 9, true}, {3, 2, false}};

// Returns the text, a bar and the byte just past the capacity. The buffer is filled with # first,
// so 0.5 as %5.1f gives two blanks, 0.5, the bar and #; a write beyond cap would replace that last
// #.
std::string ours(double v, const Conversion &c, int cap = 17) {
    char out[64];
    memset(out, '#', sizeof out);
    fixed_text(out, cap, v, c.width, c.precision, c.plus);
    return std::string(out, strnlen(out, sizeof out)) + "|" + out[cap];
}

std::string printfs(double v, const Conversion &c, int cap = 17) {
    char format[16], out[64];
    memset(out, '#', sizeof out);
    // Builds the format at run time; the doubled percent sign yields a single one, so width 9 and
    // precision 4 with plus give %+9.4f.
    snprintf(format, sizeof format, c.plus ? "%%+%d.%df" : "%%%d.%df", c.width, c.precision);
    // snprintf keeps at most cap - 1 characters and terminates them, which is the cut that
    // fixed_text has to reproduce.
    snprintf(out, cap, format, v);
    return std::string(out, strnlen(out, sizeof out)) + "|" + out[cap];
}

void expect_same(double v) {
    // A failed assertion leaves this helper but not the calling test, which goes on with its next
    // value. The value is printed in hexadecimal because a rounded decimal could hide which double
    // failed.
    for (const Conversion &c : conversions)
        ASSERT_EQ(ours(v, c), printfs(v, c)) << "value " << std::hexfloat << v << " width "
                                             << c.width << " precision " << c.precision;
}

} // namespace

TEST(FixedText, matches_printf_on_the_values_that_matter) {
    // Among them are both zeros, whose sign printf keeps, values that round up into a further
    // digit such as 9.99995, the limits of exact integers near 2 to the 53rd, and magnitudes far
    // longer than the capacity.
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.5,
                             0.25,
                             0.75,
                             0.125,
                             2.5,
                             1.2399,
                             -12.5,
                             123.4567,
                             12.3456,
                             10000.0,
                             999.99995,
                             9.99995,
                             0.00005,
                             0.00015,
                             0.000049999,
                             -0.00001,
                             0.00001,
                             0.000009,
                             99.99749755859375,
                             1000.0,
                             3000.0,
                             750.0,
                             150.00000223517418,
                             0.0010000000474974513,
                             0.9999,
                             0.99999,
                             1e-300,
                             DBL_MIN,
                             5e-324,
                             FLT_MIN,
                             1e15,
                             -1e15,
                             9.5,
                             10.5,
                             0.05,
                             0.15,
                             0.35,
                             1e9,
                             123456789.123456,
                             4503599627370495.5,
                             9007199254740991.0,
                             9007199254740992.0,
                             1e300,
                             -1e300,
                             DBL_MAX,
                             FLT_MAX,
                             HUGE_VAL,
                             -HUGE_VAL,
                             NAN,
                             -NAN};
    for (double v : values)
        expect_same(v);
}

// Halves at the last decimal are where a formatter most often differs: printf rounds the
// exact binary value, ties to even.
TEST(FixedText, matches_printf_on_exact_halves_and_their_neighbours) {
    for (int k = 0; k < 4096; k++) {
        double tie = (2 * k + 1) / 32.0; // exact halves at precision 1 to 4 for some k
        // For k = 0 the value is 0.03125, a tie at four decimals that goes to the even 0.0312; for
        // k = 1 it is 0.09375, which goes to 0.0938.
        expect_same(tie);
        expect_same(-tie);
        // One representable step to either side the tie is gone, and the result must follow the
        // nearer neighbour.
        expect_same(std::nextafter(tie, 0.0));
        expect_same(std::nextafter(tie, 1e9));
    }
}

TEST(FixedText, matches_printf_on_random_doubles_of_every_size) {
    std::mt19937_64 random(20261218);
    std::uniform_int_distribution<int> exponent(-80, 60);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    // The exponents cover magnitudes from far below the last shown decimal to integers too long
    // for the capacity.
    for (int i = 0; i < 60000; i++)
        expect_same(std::ldexp(mantissa(random), exponent(random)));
    std::uniform_int_distribution<uint64_t> bits;
    for (int i = 0; i < 40000; i++) {
        // Any 64-bit pattern may come up, so this loop can also reach infinities, NaNs and
        // denormals, which the scaled values above do not.
        uint64_t b = bits(random);
        double v;
        memcpy(&v, &b, sizeof v);
        expect_same(v);
    }
}

TEST(FixedText, cuts_like_snprintf_at_small_capacities) {
    // At capacity 1 there is room for the terminator alone; 1e12 is cut at all of these sizes,
    // while 0.5 as %5.1f fits from 6 on.
    for (int cap = 1; cap < 12; cap++)
        for (double v : {-123.45678, 0.5, 1e12})
            for (const Conversion &c : conversions)
                ASSERT_EQ(ours(v, c, cap), printfs(v, c, cap));
}
