// The embedded page served over HTTP/1.1 on the loopback interface, for a web view that
// cannot be handed the page's files directly and must load it from an address of its
// own origin (so that the page's local storage works and persists). GET and HEAD only,
// one request per connection, nothing but the embedded assets.
//
// Only a caller that knows this run's secret can load anything: every asset lives under
// /<secret>/, a random hex text new at each start; any other path answers 404 with no
// content. The Host header must be exactly 127.0.0.1:<port>, which defeats a page of
// another site reaching the server through a name that resolves to 127.0.0.1.
//
// A connection gets ten seconds from its connect for its whole head (a web view opens a
// connection ahead of its request and may send it seconds later on a busy machine);
// after its answer the server waits for the client's close (a slow reader takes its whole
// answer meanwhile). When every connection slot is taken, a newcomer gets the slot of a
// connection that gives way: one that had a refusal and waits for the close, then the
// one that has waited longest without a whole head, then one that had its asset and
// waits for the close; so that neither idle nor answered connections can keep the page
// out. A connection whose head is whole is never taken for one without a head.
// Connections that the server ends first are reset, so that the port has no TIME_WAIT
// left when the next run binds it again; the server never closes first otherwise.
//
// The port stays the same from one run to the next when the caller hands a data
// directory: the page's storage belongs to its origin, and the origin includes the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "node_app/common/result.h"

namespace vantorel::shell {

// The file of the data directory that remembers the page's port.
inline constexpr std::string_view kPagePortFileName = "page-port.txt";
// How long stop() may take at most.
inline constexpr std::chrono::milliseconds kPageServerStopLimit{2000};

// A running server; stopped when dropped. Move-only.
class PageServer {
 public:
  struct State;
  explicit PageServer(std::shared_ptr<State> state);
  PageServer(PageServer&&) noexcept;
  PageServer& operator=(PageServer&&) noexcept;
  ~PageServer();

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>": the page's origin.
  std::string origin() const;
  // "http://127.0.0.1:<port>/<secret>/index.html": where the web view starts.
  std::string start_url() const;
  // The text is this run's secret, compared in constant time: the page proves with it
  // that a call comes from the page itself (it reads the secret from its own address).
  bool is_run_secret(std::string_view text) const;
  // Stops accepting and ends the open connections; returns within
  // kPageServerStopLimit. Called again, does nothing.
  void stop();

 private:
  std::shared_ptr<State> state_;
};

// The application's server, kept for the rest of the process's life (never freed) and
// stopped by the process's end steps (common/process_end.h): whichever way the process
// ends that runs code, its connections are reset first and its port stays bindable.
PageServer* keep_until_process_end(PageServer server);

// Serves on 127.0.0.1:port (0: a free port the system picks).
Result<PageServer> start_page_server(std::uint16_t port);

// Serves on the port remembered in <data_dir>/page-port.txt; on the first run (no file,
// or a file that does not hold a port) a free port is taken and remembered. When the
// remembered port is held by another program, a new one is taken and remembered: that
// once the page starts on a new origin and does not find its stored settings. A failure
// to remember the port does not stop the server.
Result<PageServer> start_page_server_in(const std::filesystem::path& data_dir);

// The port held by the file's text ("46213" with an optional line end); none for
// anything else (empty, not a number, 0, above 65535, too long).
std::optional<std::uint16_t> parse_page_port(std::string_view text);

}  // namespace vantorel::shell
