// The order of release versions (numeric dot components, then the pre-release suffix;
// total, never failing, whatever a manifest holds). Used by release selection and by the
// update cycle's "is it newer" test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::update {

struct ParsedVersion {
  std::vector<std::uint64_t> components;  // at least one
  std::string suffix;                     // after the first "-"; may be empty
};

ParsedVersion parse_version(std::string_view text);

// Negative when a sorts before b, 0 when equal, positive when after.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace vantorel::update
