#pragma once
// Doubles as text: the shortest digits that read back as the same double.
#include <string>

namespace vorn::client {

// A finite value, plainly for decimal exponents from -5 to 15 (a whole value ends in ".0":
// "100.0", "0.00001") and in scientific form outside that range ("1e+16", "1.5e-7"); minus
// zero is "-0.0".
void append_shortest_float(std::string& out, double value);

// As a JSON number: the shortest form, or null for a value that is not finite.
void json_append_f64(std::string& out, double value);

}  // namespace vorn::client
