#include "plugin/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Terminates the text at end (or leaves it empty when it does not fit) and returns its length.
size_t finish(char* buf, size_t size, const char* end) {
    const size_t n = static_cast<size_t>(end - buf);
    if (n >= size) {
        if (size > 0) buf[0] = 0;
        return 0;
    }
    buf[n] = 0;
    return n;
}

// For a decimal number text too large or too small for a double: true when it
// is too large (its decimal exponent is positive), so that it reads as
// infinite like strtod has it, and not as zero.
bool overflows(const char* p, const char* end) {
    long intDigits = 0, leadZeros = 0;  // digits before the point, zeros after it
    bool point = false, nonzero = false;
    for (; p < end && (isDigit(*p) || *p == '.' || *p == ','); ++p) {
        if (*p == '.' || *p == ',') {
            point = true;
        } else if (!point) {
            if (nonzero || *p != '0') {
                nonzero = true;
                intDigits = std::min(intDigits + 1, 1000000L);
            }
        } else if (!nonzero) {
            if (*p == '0')
                leadZeros = std::min(leadZeros + 1, 1000000L);
            else
                nonzero = true;
        }
    }
    const long mag = intDigits > 0 ? intDigits - 1 : -(leadZeros + 1);
    long exp = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool neg = false;
        if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
        for (; p < end && isDigit(*p); ++p) exp = std::min(exp * 10 + (*p - '0'), 1000000L);
        if (neg) exp = -exp;
    }
    return mag + exp > 0;
}

}  // namespace

size_t formatFixed(char* buf, size_t size, double v, int decimals, bool plus) {
    if (!buf || size == 0) return 0;
    char* p = buf;
    char* const end = buf + size;
    if (plus && !std::signbit(v)) *p++ = '+';  // printf's '+' flag, also for +nan
    const auto r = std::to_chars(p, end, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return finish(buf, size, end);
    return finish(buf, size, r.ptr);
}

size_t formatExact(char* buf, size_t size, double v) {
    if (!buf || size == 0) return 0;
    const auto r = std::to_chars(buf, buf + size, v, std::chars_format::general, 17);
    if (r.ec != std::errc()) return finish(buf, size, buf + size);
    return finish(buf, size, r.ptr);
}

const char* readNumber(const char* first, const char* last, double* value) {
    const char* p = first;
    while (p < last && isBlank(*p)) ++p;
    bool negative = false;
    if (p < last && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == last || *p == '+' || *p == '-') return nullptr;

    // A decimal comma right after the whole digits is read as the point.
    const char* q = p;
    while (q < last && isDigit(*q)) ++q;
    double v = 0;
    const char* stop = nullptr;
    char tmp[400];
    if (q < last && *q == ',' && q + 1 < last && isDigit(q[1]) &&
        q - p < static_cast<long>(sizeof tmp)) {
        const size_t n = std::min(sizeof tmp, static_cast<size_t>(last - p));
        std::memcpy(tmp, p, n);
        tmp[q - p] = '.';
        const auto r = std::from_chars(tmp, tmp + n, v);
        if (r.ec == std::errc::invalid_argument) return nullptr;
        stop = p + (r.ptr - tmp);
        if (r.ec == std::errc::result_out_of_range) v = overflows(tmp, r.ptr) ? HUGE_VAL : 0;
    } else {
        const auto r = std::from_chars(p, last, v);
        if (r.ec == std::errc::invalid_argument) return nullptr;
        stop = r.ptr;
        if (r.ec == std::errc::result_out_of_range) v = overflows(p, r.ptr) ? HUGE_VAL : 0;
    }
    *value = negative ? -v : v;
    return stop;
}

const char* readNumber(const char* text, double* value) {
    return text ? readNumber(text, text + std::strlen(text), value) : nullptr;
}
