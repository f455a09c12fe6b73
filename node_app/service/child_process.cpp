#include "node_app/service/child_process.h"

#include "node_app/service/paths.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vantorel::service {

platform::SpawnRequest hidden_child(fs::path program, std::vector<std::string> args) {
  platform::SpawnRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  request.in = platform::Stream::null();
  request.out = platform::Stream::null();
  request.err = platform::Stream::null();
  request.hidden = true;
  request.detached = false;
  return request;
}

namespace {

void append_quoted_argument(std::string& out, std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  if (quote) {
    out.append(backslashes * 2, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
}

std::vector<std::string> split_path_list(std::string_view list, char separator) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(start, end - start);
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) entries.emplace_back(entry);
    start = end + 1;
  }
  return entries;
}

std::optional<std::string> env_change_value(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env, std::string_view name,
    bool* named) {
  std::optional<std::string> value;
  *named = false;
  for (const auto& [key, v] : env) {
#ifdef _WIN32
    const bool same = key.size() == name.size() &&
                      std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
                        return lower(a) == lower(b);
                      });
#else
    const bool same = key == name;
#endif
    if (same) {
      *named = true;
      value = v;
    }
  }
  return value;
}

}  // namespace

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string out;
  out += '"';
  out += program;
  out += '"';
  for (const std::string& arg : args) {
    out += ' ';
    append_quoted_argument(out, arg);
  }
  return out;
}

bool is_bare_program_name(std::string_view program) {
  return !program.empty() && program.find_first_of("/\\") == std::string_view::npos &&
         !(program.size() >= 2 && program[1] == ':');
}

std::vector<fs::path> program_candidates(std::string_view name, const ProgramSearchPlaces& places) {
  std::string file(name);
  if (places.append_exe && !fs::path(file).has_extension()) file += ".exe";
  const fs::path file_path = path_from_text(file);

  std::vector<fs::path> candidates;
  auto add_list = [&](const std::optional<std::string>& list) {
    if (!list) return;
    for (const std::string& dir : split_path_list(*list, places.list_separator)) {
      candidates.push_back(path_from_text(dir) / file_path);
    }
  };
  auto add_dir = [&](const std::optional<fs::path>& dir) {
    if (dir && !dir->empty()) candidates.push_back(*dir / file_path);
  };
  add_list(places.child_path);
  add_dir(places.executable_dir);
  add_dir(places.system_dir);
  add_dir(places.windows_dir);
  add_list(places.parent_path);
  return candidates;
}

ProgramSearchPlaces current_program_search_places(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  ProgramSearchPlaces places;
  bool named = false;
  std::optional<std::string> child_path = env_change_value(env, "PATH", &named);
  if (named) places.child_path = child_path;
  fs::path exe = platform::current_executable();
  if (!exe.empty() && exe.has_parent_path()) places.executable_dir = exe.parent_path();
  places.parent_path = platform::env_var("PATH");
#ifdef _WIN32
  if (auto system_root = platform::env_var("SystemRoot"); system_root && !system_root->empty()) {
    places.windows_dir = path_from_text(*system_root);
    places.system_dir = path_from_text(*system_root) / "System32";
  }
  places.list_separator = ';';
  places.append_exe = true;
#else
  places.list_separator = ':';
  places.append_exe = false;
#endif
  return places;
}

Result<fs::path> resolve_program(const fs::path& program,
                                 const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  const std::string text = path_text(program);
  if (!is_bare_program_name(text)) return program;
  for (const fs::path& candidate : program_candidates(text, current_program_search_places(env))) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return error(std::string(kProgramNotFoundPrefix) + text);
}

}  // namespace vantorel::service
