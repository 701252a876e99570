#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace slicer {

// Reads the whole text, once trimmed, as a decimal number: optional sign, digits with an
// optional fraction, optional exponent. Any Unicode decimal digit counts ("３" is 3).
// Words such as "inf" or "nan" are not numbers here.
std::optional<double> parse_number(QStringView text);

// The shortest decimal that reads back as the same double, in the familiar shape:
// "3.0", "2.5", "0.0001", "1e-05", "1e+16".
QString duration_text(double value);

// A whole-valued double written as a plain decimal integer.
QString integer_text(double whole);

} // namespace slicer
