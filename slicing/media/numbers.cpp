/*
 * Converts between text and doubles for durations. parse_number trims the text, maps Unicode
 * digits to ASCII with to_ascii_number and requires the strict shape of has_number_shape before
 * std::from_chars runs, so words such as "inf" or "nan", which from_chars would accept, never
 * reach it. duration_text and integer_text go the other way, both built on std::to_chars.
 */
#include "slicing/media/numbers.h"

#include <QList>

#include <charconv>
#include <cmath>
#include <string>

namespace slicer {

namespace {

// Maps the text to ASCII, turning every Unicode decimal digit into its ASCII twin; anything
// that has no place in a number makes the whole text unreadable.
std::optional<std::string> to_ascii_number(QStringView text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    // Working in code points means a digit outside the Basic Multilingual Plane arrives as one
    // value, not as a surrogate pair.
    for (const char32_t c : text.toUcs4()) {
        // ASCII passes through unchecked here; has_number_shape rejects whatever does not fit a
        // number.
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        if (QChar::category(c) != QChar::Number_DecimalDigit)
            return std::nullopt;
        const int digit = QChar::digitValue(c);
        if (digit < 0 || digit > 9)
            return std::nullopt;
        out.push_back(char('0' + digit));
    }
    return out;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Accepts [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)? and nothing else.
bool has_number_shape(const std::string &s)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t int_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
        ++int_digits;
    }
    size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++frac_digits;
        }
    }
    // A sign or a point with no digits, such as "+" or ".", is refused, while ".5" and "5." both
    // pass.
    if (int_digits + frac_digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++exp_digits;
        }
        // An exponent marker needs digits after it, so "1e" and "1e+" are refused.
        if (exp_digits == 0)
            return false;
    }
    return i == s.size();
}

} // namespace

std::optional<double> parse_number(QStringView text)
{
    const auto ascii = to_ascii_number(text.trimmed());
    if (!ascii || !has_number_shape(*ascii))
        return std::nullopt;
    // from_chars takes no leading '+'.
    const char *first = ascii->data();
    const char *last = first + ascii->size();
    // The shape check guarantees at least one character, so reading *first is in range.
    if (*first == '+')
        ++first;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (end != last)
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, which is what callers then reject.
        const bool negative = ascii->front() == '-';
        const size_t e = ascii->find_first_of("eE");
        // Decided by the exponent's sign alone: "1e-400" gives 0.0, "-1e400" gives -HUGE_VAL.
        const bool tiny = e != std::string::npos && e + 1 < ascii->size() && (*ascii)[e + 1] == '-';
        return tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    if (ec != std::errc())
        return std::nullopt;
    return value;
}

QString duration_text(double value)
{
    if (!std::isfinite(value))
        return value > 0   ? QStringLiteral("inf")
               : value < 0 ? QStringLiteral("-inf")
                           : QStringLiteral("nan");
    // Shortest round-trip digits in scientific form, e.g. "2.5e+00", then laid out anew.
    char buf[64];
    // With no precision given, to_chars writes the shortest digits that read back exactly; 64
    // bytes holds any double in this form.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    const bool negative = !mantissa.empty() && mantissa.front() == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits.push_back(c);

    std::string out = negative ? "-" : "";
    // Exponents outside -4..15 stay scientific with at least two exponent digits: 1e-05 gives
    // digits "1" and "1e-05", 1e16 gives "1e+16".
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += exponent < 0 ? "e-" : "e+";
        const std::string exp_digits = std::to_string(std::abs(exponent));
        out += (exp_digits.size() < 2 ? "0" : "") + exp_digits;
    } else if (exponent < 0) {
        // A negative exponent pads with zeros after the point: 2.5e-03 gives "0." + "00" + "25" =
        // "0.0025", and 1e-04 gives "0.0001".
        out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else {
        // The first exponent+1 digits are the integer part: 2.5 gives "2.5"; 3 gives "3" then
        // ".0"; 1500 (digits "15", exponent 3) pads to "1500.0".
        const size_t int_len = size_t(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    return QString::fromStdString(out);
}

QString integer_text(double whole)
{
    // Fixed notation with no fraction: the largest finite double has 309 integer digits, which
    // with a sign fits in 400 bytes.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

} // namespace slicer
