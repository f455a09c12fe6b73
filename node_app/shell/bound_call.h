// The page's commands as they travel through a function bound into the page by the
// webview library (the Windows shell and the Linux adapter program): the page calls
// window.vantorelInvoke({cmd, args, secret}); the library hands the call's arguments to
// native code as the JSON text of an array, and settles the page's promise with a
// status and a JSON text. No GTK and no library here: the conversions only.
//
// The library hands over any well-formed message of any top-level document, whichever
// sent it; so only a call that carries this run's secret (which the page reads from its
// own address and nothing else knows) is let through to the commands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "node_app/common/result.h"
#include "node_app/shell/bridge.h"

namespace vantorel::shell {

// The global function of the page that carries its commands.
inline constexpr std::string_view kBoundFunctionName = "vantorelInvoke";

// A call's argument text above this size is refused without being parsed.
inline constexpr std::size_t kMaxBoundRequestBytes = 1 << 20;

// A call as the page makes it: the command, and the secret it carries (empty when none).
struct BoundCall {
  CommandRequest request;
  std::string secret;
};

// The call of the library's argument array: the first argument's `cmd` (a string),
// `args` (any JSON value; absent, it is an empty object) and `secret` (a string). A first
// argument that is no object, or a `cmd` that is no string, gives an empty name
// (answered "Command  not found" by the table); a `secret` that is no string counts as
// none. An error for text that is not a JSON array or is too large.
Result<BoundCall> bound_request(std::string_view arguments_json);

// The command name as the refusal's log line shows it: at most 64 characters, each
// outside [A-Za-z0-9_-] shown as '?', so that a caller cannot write into the log.
std::string loggable_command_name(std::string_view name);

// Refused calls that each leave a line in the application error log.
inline constexpr int kMaxLoggedRefusals = 20;

// The log line of a refused call, given how many were refused before it: one naming the
// command for each of the first kMaxLoggedRefusals, then one saying that later ones are
// not logged, then none (a document that posts in a loop cannot fill the disk).
std::optional<std::string> refusal_log_line(int refused_before, std::string_view command);

// What the library returns to the page: status 0 and the success value's JSON text, or
// status 1 and the error text as a JSON string (the page's promise rejects with it).
struct BoundAnswer {
  int status = 0;
  std::string json;
};
BoundAnswer bound_answer(const Result<std::string>& answer);

// The script that settles the page's call `seq` with an answer, as the library's own
// return does, but only in a document of the page's origin: a document of another origin
// shown in the view by the time a slow command ends (which may have set up a
// window.__webview__ of its own to read answers) gets nothing. The document cannot
// change what location.origin says.
std::string reply_script(std::string_view page_origin, std::string_view seq, const BoundAnswer& answer);

}  // namespace vantorel::shell
