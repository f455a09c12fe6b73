// The page's commands as they travel through a function bound into the page by the
// webview library (the Windows shell and the Linux adapter program): the page calls
// window.vantorelInvoke({cmd, args}); the library hands the call's arguments to native
// code as the JSON text of an array, and settles the page's promise with a status and
// a JSON text. No GTK and no library here: the two conversions only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "node_app/common/result.h"
#include "node_app/shell/bridge.h"

namespace vantorel::shell {

// The global function of the page that carries its commands.
inline constexpr std::string_view kBoundFunctionName = "vantorelInvoke";

// A call's argument text above this size is refused without being parsed.
inline constexpr std::size_t kMaxBoundRequestBytes = 1 << 20;

// The command of a call: the first argument's `cmd` (a string) and `args` (any JSON
// value; absent, it is an empty object). A first argument that is no object, or a `cmd`
// that is no string, gives an empty name (answered "Command  not found" by the table).
// An error for text that is not a JSON array or is too large.
Result<CommandRequest> bound_request(std::string_view arguments_json);

// What the library returns to the page: status 0 and the success value's JSON text, or
// status 1 and the error text as a JSON string (the page's promise rejects with it).
struct BoundAnswer {
  int status = 0;
  std::string json;
};
BoundAnswer bound_answer(const Result<std::string>& answer);

}  // namespace vantorel::shell
