// JSON form of the machine records towards the page: compact, every key always
// present, keys in a fixed order; counts as decimal digits, doubles in the shared
// number form (common::format_json_double), texts as JSON strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/views/export_records.h"

namespace vantorel::views {

// State of one open JSON object or array: whether the next member is its first.
struct JsonListState {
  bool first = true;
};

// Writes one machine as one object.
void write_machine_json(std::string& out, const MachineStatus& machine);

// Writes each machine as one object, in list order, separated by commas; writes
// neither the brackets nor the key of the enclosing `machines` array.
void write_machines_json(std::string& out, const std::vector<MachineStatus>& machines, JsonListState& array);

// Member `key` holding the sample as one object.
void write_telemetry_json(std::string& out, std::string_view key, const TelemetrySample& sample,
                          JsonListState& object);

// Member `loadAverage`: an array of numbers, null for a value that is not finite.
void write_load_average_field(std::string& out, const std::vector<double>& values, JsonListState& object);

// Member `key` holding the decimal digits of the value.
void write_compact_u64_field(std::string& out, std::string_view key, std::uint64_t value, JsonListState& object);

}  // namespace vantorel::views
