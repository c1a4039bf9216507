// Number literals of the JSON reader: the scanner of their grammar and the
// two conversions of the parts it gives.
//
// Internal to the module (and its tests). The grammar: an optional minus
// sign; a point, which reads as "0.", or a run of digits and an optional
// point; a run of digits; an optional exponent mark "e" or "E" with an
// optional sign and a run of digits. Every run may be empty. A literal with
// a point or an exponent mark is a float, any other an integer.
//
// The quick conversion handles the common short literals from the parts
// alone; the careful one handles every literal. Both give the same value
// wherever the quick one gives any.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "json_value/json_value.h"

namespace lsr::detail {

// A number literal taken apart by scanJsonNumber.
struct JsonNumberParts {
  const char* start = nullptr;  // the first byte (a minus sign, point, digit)
  const char* end = nullptr;    // the byte after the literal
  // The integer and fraction digits read as one number, modulo 2^64.
  std::uint64_t mantissa = 0;
  // The exponent's digits with its sign; its magnitude saturates at 2^50,
  // far beyond any double. 0 without digits.
  std::int64_t exponent = 0;
  std::size_t integerDigits = 0;   // before the point
  std::size_t fractionDigits = 0;  // after the point
  std::size_t exponentDigits = 0;
  bool negative = false;      // a minus sign first
  bool leadingPoint = false;  // a point right after the sign: reads as "0."
  bool isFloat = false;       // a point or an exponent mark
  bool exponentMark = false;  // "e" or "E"
};

// Returns whether `byte` is a decimal digit.
constexpr bool isDecimalDigit(char byte) {
  return static_cast<unsigned char>(byte - '0') < 10;
}

// Passes the run of digits at `p`, before `end`, appending them to `value`
// (modulo 2^64).
[[gnu::always_inline]] inline void passDecimalDigits(const char*& p,
                                                     const char* end,
                                                     std::uint64_t& value) {
  while (p < end && isDecimalDigit(*p))
    value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
}

// Returns the parts of the number literal that begins at `p` (before
// `end`); the literal takes every byte the grammar admits, and none when
// none fits. Never fails. Inlined: it runs once per number of a document.
[[gnu::always_inline]] inline JsonNumberParts scanJsonNumber(const char* p,
                                                             const char* end) {
  JsonNumberParts number;
  number.start = p;
  number.negative = p < end && *p == '-';
  if (number.negative) ++p;
  const char* const integer = p;
  passDecimalDigits(p, end, number.mantissa);
  number.integerDigits = static_cast<std::size_t>(p - integer);
  if (p < end && *p == '.') {
    number.isFloat = true;
    number.leadingPoint = number.integerDigits == 0;
    ++p;
    const char* const fraction = p;
    passDecimalDigits(p, end, number.mantissa);
    number.fractionDigits = static_cast<std::size_t>(p - fraction);
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    number.isFloat = true;
    number.exponentMark = true;
    ++p;
    bool exponentNegative = false;
    if (p < end && (*p == '+' || *p == '-')) exponentNegative = *p++ == '-';
    const char* const digits = p;
    constexpr std::int64_t kCap = std::int64_t{1} << 50;
    std::int64_t exponent = 0;
    for (; p < end && isDecimalDigit(*p); ++p)
      exponent = exponent >= kCap ? kCap : exponent * 10 + (*p - '0');
    number.exponentDigits = static_cast<std::size_t>(p - digits);
    number.exponent = exponentNegative ? -exponent : exponent;
  }
  number.end = p;
  return number;
}

// The powers of ten that a double holds exactly.
inline constexpr std::array<double, 23> kExactPowersOfTen = [] {
  std::array<double, 23> powers{};
  double power = 1;
  for (double& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// Returns the double nearest `mantissa` times ten to `exponent` when one
// operation on exact doubles gives it (a mantissa of at most 2^53 and a
// power of ten of at most 10^22, each exact, so that the product or the
// quotient is rounded once), or a negative value otherwise.
inline double exactDecimal(std::uint64_t mantissa, std::int64_t exponent) {
  if (mantissa > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22)
    return -1;
  double value = static_cast<double>(mantissa);
  return exponent < 0 ? value / kExactPowersOfTen[-exponent]
                      : value * kExactPowersOfTen[exponent];
}

// The quick conversion. Returns true, with the literal's value in `value`,
// for an integer of 1 to 18 digits (which always fits in 63 bits) and for
// a float of at most 19 digits, not all zeros, whose exponent mark (if
// any) has digits, that exactDecimal converts; false, with `value`
// untouched, for every other literal. Never fails.
[[gnu::always_inline]] inline bool quickJsonNumber(
    const JsonNumberParts& number, JsonValue& value) {
  if (!number.isFloat) {
    if (number.integerDigits == 0 || number.integerDigits > 18) return false;
    const std::int64_t magnitude = static_cast<std::int64_t>(number.mantissa);
    value = JsonValue{};
    value.kind = JsonKind::Int;
    value.intValue = number.negative ? -magnitude : magnitude;
    return true;
  }
  // Nineteen digits always fit in 64 bits, so the mantissa is exact.
  if ((number.exponentMark && number.exponentDigits == 0) ||
      number.integerDigits + number.fractionDigits > 19)
    return false;
  const double magnitude = exactDecimal(
      number.mantissa,
      number.exponent - static_cast<std::int64_t>(number.fractionDigits));
  // Zeros are left to the careful conversion for their sign.
  if (!(magnitude > 0)) return false;
  value = JsonValue{};
  value.kind = JsonKind::Float;
  value.floatValue = number.negative ? -magnitude : magnitude;
  return true;
}

// The careful conversion. Returns the value of any literal scanned by
// scanJsonNumber: for an integer of at least one digit in the signed 64-bit
// range, an Int; for a float whose exponent mark, if any, has digits, the
// nearest double (ties to even; infinity or zero beyond the range, with
// the literal's sign; a zero of only zero digits keeps the sign unless its
// exponent, less the digits after the point, exceeds 999 in magnitude).
// Every other literal is a raw number: a String value with `unquoted` set
// and no bytes, which the caller gives the literal's text. Never fails.
JsonValue carefulJsonNumber(const JsonNumberParts& number);

}  // namespace lsr::detail
