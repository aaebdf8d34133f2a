#pragma once
// Shorthand for the JSON texts of the reader tests.
#include <string>
#include <string_view>

#include "settings_samples.hpp"

namespace vorn::test {

inline constexpr std::string_view kCaseId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Writes "@id" in a JSON text as the quoted identifier above, to keep the cases readable.
inline std::string fill(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 3) == "@id") {
            out += '"';
            out += kCaseId;
            out += '"';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A managed server's status body whose tuning has `rate` as its sample rate.
inline std::string status_with_rate(std::string_view rate) {
    std::string tuning = kSampleTuningBodyObject;
    const std::string_view sample = "0.25";
    tuning.replace(tuning.find(sample), sample.size(), rate);
    return R"({"version":"2","active":true,"online":false,"config_revision":"r7","auth":)" +
           std::string(kSampleAuthBodyObject) + R"(,"tuning":)" + tuning + "}";
}

}  // namespace vorn::test
