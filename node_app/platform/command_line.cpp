#include "node_app/platform/command_line.h"

#include <algorithm>
#include <system_error>

#include "node_app/common/text.h"
#include "node_app/platform/platform.h"
#include "node_app/platform/wide_text.h"

namespace vantorel::platform {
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

bool is_separator(char c) { return c == '/' || c == '\\'; }

// An absolute directory text on either system: "/x", "\\server\share", "C:\x".
bool is_absolute_text(std::string_view dir) {
  if (!dir.empty() && is_separator(dir[0])) return true;
  return dir.size() >= 3 && dir[1] == ':' && is_separator(dir[2]) &&
         ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'));
}

std::vector<std::string> split_path_list(std::string_view list, char separator) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(start, end - start);
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (is_absolute_text(entry)) entries.emplace_back(entry);
    start = end + 1;
  }
  return entries;
}

// The value that the changes give the variable, and whether they name it at all.
std::optional<std::string> env_change_value(const EnvChanges& env, std::string_view name, bool* named) {
  std::optional<std::string> value;
  *named = false;
  for (const auto& [key, v] : env) {
#ifdef _WIN32
    const bool same = common::equals_ignore_ascii_case(key, name);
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

fs::path path_of_text(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The name of an environment entry: the text before the first "=" after its first
// character ("=C:" for "=C:=C:\\x").
std::u16string_view entry_name(std::u16string_view entry) {
  const std::size_t eq = entry.find(u'=', 1);
  return entry.substr(0, eq == std::u16string_view::npos ? entry.size() : eq);
}

std::u16string upper_ascii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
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

std::string windows_command_line(const SpawnRequest& request) {
  const std::string program = path_utf8(request.program);
  if (!request.windows_raw_arguments) return windows_command_line(program, request.args);
  std::string line = windows_command_line(program, {});
  if (!request.windows_raw_arguments->empty()) line += " " + *request.windows_raw_arguments;
  return line;
}

std::vector<std::string> taskkill_arguments(std::uint32_t pid) { return {"/PID", std::to_string(pid), "/T", "/F"}; }

bool is_bare_program_name(std::string_view program) {
  return !program.empty() && program.find_first_of("/\\") == std::string_view::npos &&
         !(program.size() >= 2 && program[1] == ':');
}

std::vector<fs::path> program_candidates(std::string_view name, const ProgramSearchPlaces& places) {
  std::string file(name);
  if (places.append_exe && !path_of_text(file).has_extension()) file += ".exe";
  const fs::path file_path = path_of_text(file);

  std::vector<fs::path> candidates;
  auto add_list = [&](const std::optional<std::string>& list) {
    if (!list) return;
    for (const std::string& dir : split_path_list(*list, places.list_separator)) {
      candidates.push_back(path_of_text(dir) / file_path);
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

ProgramSearchPlaces current_program_search_places(const EnvChanges& env) {
  ProgramSearchPlaces places;
  bool named = false;
  std::optional<std::string> child_path = env_change_value(env, "PATH", &named);
  if (named) places.child_path = child_path;
  const fs::path exe = current_executable();
  if (!exe.empty() && exe.has_parent_path()) places.executable_dir = exe.parent_path();
  places.system_dir = system_directory();
  places.windows_dir = windows_directory();
  places.parent_path = env_var("PATH");
#ifdef _WIN32
  places.list_separator = ';';
  places.append_exe = true;
#else
  places.list_separator = ':';
  places.append_exe = false;
#endif
  return places;
}

Result<std::u16string> windows_environment_block(const std::vector<std::u16string>& current,
                                                 const EnvChanges& changes) {
  std::vector<std::u16string> entries;
  for (const std::u16string& e : current)
    if (!e.empty()) entries.push_back(e);
  for (const auto& [name, value] : changes) {
    const bool bad_name = name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos;
    const std::optional<std::u16string> wide_name = utf8_to_utf16(name);
    if (bad_name || !wide_name) return error("invalid environment variable name: " + common::utf8_lossy(name));
    std::optional<std::u16string> wide_value;
    if (value) {
      wide_value = utf8_to_utf16(*value);
      if (!wide_value || value->find('\0') != std::string::npos)
        return error("invalid environment variable value: " + name);
    }
    const std::u16string key = upper_ascii(*wide_name);
    std::erase_if(entries, [&](const std::u16string& e) { return upper_ascii(entry_name(e)) == key; });
    if (wide_value) entries.push_back(*wide_name + u"=" + *wide_value);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::u16string& a, const std::u16string& b) {
    return upper_ascii(entry_name(a)) < upper_ascii(entry_name(b));
  });
  std::u16string block;
  for (const std::u16string& e : entries) {
    block += e;
    block.push_back(u'\0');
  }
  if (entries.empty()) block.push_back(u'\0');
  block.push_back(u'\0');
  return block;
}

Result<fs::path> resolve_program(const fs::path& program, const EnvChanges& env) {
  const std::string text = path_utf8(program);
  if (!is_bare_program_name(text)) return program;
  for (const fs::path& candidate : program_candidates(text, current_program_search_places(env))) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return error(std::string(kProgramNotFound) + text);
}

}  // namespace vantorel::platform
