/*
 * Holds the text-only helpers that need no system calls: the common error form and the splitting
 * of paths.
 */
#include "raytracer/os.h"

namespace vantorel::raytracer::os {

std::string format_os_error(std::string description, int code) {
  while (!description.empty() && (description.back() == ' ' || description.back() == '\n' ||
                                  description.back() == '\r' || description.back() == '\t')) {
    description.pop_back();
  }
  return description + " (os error " + std::to_string(code) + ")";
}

std::string parent_directory(std::string_view path, bool windows_rules) {
  const auto is_sep = [windows_rules](char c) { return c == '/' || (windows_rules && c == '\\'); };
  // Root or drive prefix: "/", "C:", "C:\", "\\" and the like.
  std::size_t prefix = 0;
  // A drive letter counts as part of the prefix, so "C:\a.ppm" has nothing before its file name
  // that would need creating.
  if (windows_rules && path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    prefix = 2;
  }
  while (prefix < path.size() && is_sep(path[prefix])) ++prefix;
  std::string_view rest = path.substr(prefix);
  while (!rest.empty() && is_sep(rest.back())) rest.remove_suffix(1);
  std::size_t last = rest.size();
  while (last > 0 && !is_sep(rest[last - 1])) --last;
  if (last == 0) return {};  // a bare name under the prefix
  std::size_t end = last;
  while (end > 0 && is_sep(rest[end - 1])) --end;
  // end counts from behind the prefix, which is therefore added back: "/img/a.ppm" has prefix 1
  // and end 3, giving "/img". Repeated separators before the name are dropped.
  return std::string(path.substr(0, prefix + end));
}

}  // namespace vantorel::raytracer::os
