// Numbers as text with '.' as the decimal point, whatever numeric locale the
// host process has set: the saved state and the parameter texts must read
// the same in every host and on every machine.
#pragma once

#include <cstddef>

// Writes v as printf's "%.<decimals>f" (with plus: "%+.<decimals>f") does in
// the C locale. Returns the length, or 0 (and an empty text) when it does not fit.
size_t formatFixed(char* buf, size_t size, double v, int decimals, bool plus = false);

// Writes v as printf's "%.17g" does in the C locale: enough digits to read
// back the same double. Returns the length, or 0 when it does not fit.
size_t formatExact(char* buf, size_t size, double v);

// Reads a number from the start of text [first, last) by strtod's rules in
// the C locale: leading blanks, an optional sign, decimal digits with '.' (or
// ',', as states written under a comma locale have it) and an exponent, or
// inf/nan; reading stops at the first character that cannot continue it.
// Returns the position after the number, or null when there is none.
const char* readNumber(const char* first, const char* last, double* value);
// The same for a terminated text.
const char* readNumber(const char* text, double* value);
