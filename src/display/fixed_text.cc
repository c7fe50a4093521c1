// The display's numbers come from here. glibc's printf costs a few thousand instructions per
// field, which made the page the dearest step of a report; this gives the same text, digit
// for digit, by exact integer arithmetic on the double's bits.
#include "display/fixed_text.h"

#include <cmath>   // frexp, ldexp, signbit, isfinite, trunc
#include <cstdint> // uint64_t
#include <cstdio>  // snprintf

namespace {

// A 128-bit unsigned number: a 53-bit fraction times up to 10^9 and its remainders fit.
struct Wide {
    uint64_t hi, lo;
};

Wide shifted_left(Wide a, int n) { // n in 1..63
    return {(a.hi << n) | (a.lo >> (64 - n)), a.lo << n};
}

Wide sum(Wide a, Wide b) {
    uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
}

Wide times_ten(Wide a) {
    return sum(shifted_left(a, 3), shifted_left(a, 1));
}

// a >> s, for results below 16 (one decimal digit).
unsigned top_digit(Wide a, int s) {
    return static_cast<unsigned>(s >= 64 ? a.hi >> (s - 64) : (a.hi << (64 - s)) | (a.lo >> s));
}

// a mod 2^s.
Wide low_bits(Wide a, int s) {
    if (s >= 64) return {a.hi & ((uint64_t(1) << (s - 64)) - 1), a.lo};
    return {0, a.lo & ((uint64_t(1) << s) - 1)};
}

// -1, 0 or 1 as a is below, at or above 2^(s-1), half of the unit at 2^s.
int against_half(Wide a, int s) {
    Wide half = s - 1 >= 64 ? Wide{uint64_t(1) << (s - 65), 0} : Wide{0, uint64_t(1) << (s - 1)};
    if (a.hi != half.hi) return a.hi < half.hi ? -1 : 1;
    if (a.lo != half.lo) return a.lo < half.lo ? -1 : 1;
    return 0;
}

constexpr int WIDEST_SHIFT = 120; // fractions below 2^-67 round to zero at 9 decimals

// The digits of a fraction in [0, 1), rounded to nearest, ties to even as printf does.
// Returns 1 when the rounding carries into the integer part.
int fraction_digits(double frac, int precision, char *digits) {
    for (int i = 0; i < precision; i++)
        digits[i] = '0';
    if (frac == 0.0) return 0;
    int exponent;
    double mantissa = std::frexp(frac, &exponent); // frac = mantissa * 2^exponent
    int s = 53 - exponent;                         // frac = m / 2^s, m < 2^53
    if (s > WIDEST_SHIFT) return 0;
    Wide r = {0, static_cast<uint64_t>(std::ldexp(mantissa, 53))};
    for (int i = 0; i < precision; i++) {
        r = times_ten(r);
        digits[i] = static_cast<char>('0' + top_digit(r, s));
        r = low_bits(r, s);
    }
    int half = against_half(r, s);
    bool up = half > 0 || (half == 0 && (digits[precision - 1] - '0') % 2 == 1);
    for (int i = precision - 1; up && i >= 0; i--) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            digits[i]++;
            up = false;
        }
    }
    return up ? 1 : 0;
}

int integer_digits(uint64_t n, char *out) {
    char reversed[24];
    int len = 0;
    do {
        reversed[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    for (int i = 0; i < len; i++)
        out[i] = reversed[len - 1 - i];
    return len;
}

} // namespace

void fixed_text(char *out, int cap, double value, int width, int precision, bool plus) {
    const double exact_integers = 9007199254740992.0; // 2^53
    if (cap <= 0) return;
    if (!std::isfinite(value) || std::fabs(value) >= exact_integers || precision < 1 ||
        precision > 9) {
        // Rare: infinities, NaN and numbers too wide for any field. printf knows them.
        char format[16];
        snprintf(format, sizeof format, plus ? "%%+%d.%df" : "%%%d.%df", width, precision);
        snprintf(out, static_cast<size_t>(cap), format, value);
        return;
    }
    double magnitude = std::fabs(value);
    double whole = std::trunc(magnitude);
    char digits[9];
    uint64_t integer = static_cast<uint64_t>(whole) +
                       static_cast<uint64_t>(fraction_digits(magnitude - whole, precision, digits));
    char text[48];
    int len = 0;
    if (std::signbit(value))
        text[len++] = '-';
    else if (plus)
        text[len++] = '+';
    len += integer_digits(integer, text + len);
    text[len++] = '.';
    for (int i = 0; i < precision; i++)
        text[len++] = digits[i];
    int pad = width > len ? width - len : 0;
    int n = 0;
    for (; n < pad && n < cap - 1; n++)
        out[n] = ' ';
    for (int i = 0; i < len && n < cap - 1; i++)
        out[n++] = text[i];
    out[n] = '\0';
}
