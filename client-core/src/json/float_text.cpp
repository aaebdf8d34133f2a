/*
 * Writes doubles as the shortest digit string that reads back as the same value.
 * append_shortest_float writes the sign first, then takes the digits and exponent from to_chars'
 * scientific form. It lays them out as plain decimals or in scientific notation, depending on the
 * exponent. json_append_f64 wraps it, writing null for values that are not finite.
 */
#include "json/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vorn::client {

void append_shortest_float(std::string& out, double value) {
    // signbit is also set for minus zero, so -0.0 comes out as "-0.0".
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (value == 0.0) {
        out += "0.0";
        return;
    }

    // The shortest digits that read back as the same double, in the form d[.ddd]e±XX.
    std::array<char, 40> text{};
    auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific);
    (void)ec;  // 40 characters hold every double in this form
    const std::string_view scientific(text.data(), static_cast<std::size_t>(end - text.data()));
    const std::size_t e_at = scientific.find('e');
    std::array<char, 20> digits{};  // at most 17 significant digits
    std::size_t count = 0;
    // The decimal point is dropped, leaving only the significant digits: "1.5e+02" gives "15" with
    // exponent 2.
    for (char c : scientific.substr(0, e_at)) {
        if (c != '.') digits[count++] = c;
    }
    const std::string_view significant(digits.data(), count);
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e_at + 1);
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    // from_chars for int takes a leading minus but not a plus, which is why the plus is stripped
    // first.
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // For 150, digits "15" and exponent 2 give integer_digits 3, so "15" is padded to "150.0";
    // 1.25 gives "1" + "." + "25".
    if (exponent >= 0 && exponent <= 15) {
        const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
        if (significant.size() <= integer_digits) {
            out += significant;
            out.append(integer_digits - significant.size(), '0');
            out += ".0";
        } else {
            out += significant.substr(0, integer_digits);
            out.push_back('.');
            out += significant.substr(integer_digits);
        }
    } else if (exponent < 0 && exponent >= -5) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += significant;
    } else {
        out.push_back(significant.front());
        if (significant.size() > 1) {
            out.push_back('.');
            out += significant.substr(1);
        }
        // The exponent is written without leading zeros, so "1.5e-07" from to_chars becomes
        // "1.5e-7".
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    }
}

void json_append_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    append_shortest_float(out, value);
}

}  // namespace vorn::client
