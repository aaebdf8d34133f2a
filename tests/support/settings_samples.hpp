#pragma once
// One settings record of each kind, with values that writers get wrong easily: an empty text,
// empty lists, the largest unsigned limit and a limit of 0 beside absent ones, map entries
// added out of key order, a map entry without a value.
#include "vorn/client/records.hpp"

namespace vorn::test {

client::VornAuthConfig sample_auth();
client::VornTuningConfig sample_tuning();

// The two as request-body objects: compact, members in ascending key order at every level.
extern const char* const kSampleAuthBodyObject;
extern const char* const kSampleTuningBodyObject;

}  // namespace vorn::test
