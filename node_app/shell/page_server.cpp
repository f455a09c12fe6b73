#include "node_app/shell/page_server.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "node_app/common/files.h"
#include "node_app/common/process_end.h"
#include "node_app/platform/loopback.h"
#include "node_app/shell/bootstrap.h"
#include "node_app/shell/page_assets.h"
#include "node_app/ui/assets.h"

namespace vantorel::shell {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kLoopbackHost = "127.0.0.1";
// A request head larger than this is refused unread.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// A client gets this long from its connect for its whole request head, its first byte
// included, and this long to take the answer. The head's limit is generous because a web
// view opens a connection ahead of its request and sends the request on it later:
// WebKit's after about 0.5 s on an idle machine, up to 2 s at a load of 50 on 8 cores.
// Ending such a connection as the request comes loses the page for good (libsoup retries
// a request only on a connection that has carried one before); idle connections cannot
// keep the page out meanwhile, since they give way to newcomers (kMaxConnections).
constexpr milliseconds kRequestLimit{10000};
constexpr milliseconds kAnswerLimit{5000};
// Waits are cut into slices this long, so that a stop or an eviction is seen within one.
constexpr milliseconds kSlice{50};
// Connections served at once (a page opens a handful). When all are taken, a newcomer
// gets the slot of another one, taken in this order: one without a head whose client has
// already gone (a connect-and-close flood leaves many); one that has had a refusal and
// waits for the client's close, the one answered first; one without a whole head that
// has no byte waiting to be read, the one waiting longest first; one without a head
// whose bytes wait to be read (a request that its thread has not read yet), the same
// way; one that has had its asset and waits for the close, the one answered first. A
// connection between its whole head and the end of its answer is never taken: when
// every one is there, the newcomer is ended unanswered.
constexpr std::size_t kMaxConnections = 16;
// Connection threads at most, ended ones that have not yet seen it included: beyond
// this the accept loop waits for them.
constexpr std::size_t kMaxConnectionThreads = 2 * kMaxConnections;
// After the answer the client closes first (it has the whole answer by its length, and
// "Connection: close"): the server waits for that, reading and dropping what still comes
// (bounded), long enough for a slow reader to take all of a large answer that still sits
// in the system's buffers. Every connection that the server ends first, before or after
// an answer, is reset rather than closed: a server that closed first (or shut its
// sending side first) would hold its port in TIME_WAIT for a while, and the next run
// could not bind the remembered port. So the server never closes first while a slot is
// free: the reset that drops what is still unsent comes only at the end of this wait,
// when the slot is needed, or at the stop.
constexpr std::size_t kMaxDrainBytes = 64 * 1024;
constexpr milliseconds kCloseWaitLimit{10000};
constexpr std::size_t kSecretBytes = 16;
constexpr std::size_t kMaxPortFileBytes = 16;

// Status lines, each in one place.
constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kMethodNotAllowed = "405 Method Not Allowed";
constexpr std::string_view kMisdirected = "421 Misdirected Request";
constexpr std::string_view kHeadTooLarge = "431 Request Header Fields Too Large";
constexpr std::string_view kServerError = "500 Internal Server Error";

// Needs libsodium started.
std::string new_secret() {
  unsigned char raw[kSecretBytes];
  randombytes_buf(raw, sizeof raw);
  char hex[kSecretBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return hex;
}

std::string origin_of(std::uint16_t port) { return "http://" + std::string(kLoopbackHost) + ":" + std::to_string(port); }

bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
  });
}

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

// The request line and header fields of a head (without its final empty line); none
// when it is not a well-formed HTTP/1.x head.
std::optional<Request> parse_head(std::string_view head) {
  Request r;
  bool first = true;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    if (first) {
      first = false;
      const std::size_t a = line.find(' ');
      const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return std::nullopt;
      r.method = std::string(line.substr(0, a));
      r.target = std::string(line.substr(a + 1, b - a - 1));
      const std::string_view version = line.substr(b + 1);
      if (!is_token(r.method) || r.target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return std::nullopt;
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    if (!is_token(name)) return std::nullopt;  // also a folded line or a blank before the colon
    r.headers.emplace_back(lower(name), std::string(trim(line.substr(colon + 1))));
  }
  if (first) return std::nullopt;
  return r;
}

std::vector<std::string_view> header_values(const Request& r, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : r.headers) {
    if (n == name) out.push_back(v);
  }
  return out;
}

struct Answer {
  std::string_view status;
  std::string content_type;  // none for an answer without content
  std::string body;
  bool allow_header = false;
};

// An answer without content.
Answer refusal(std::string_view status, bool allow_header = false) { return Answer{status, {}, {}, allow_header}; }

std::string response_bytes(const Answer& a, bool with_body) {
  std::string out = "HTTP/1.1 " + std::string(a.status) + "\r\n";
  if (!a.content_type.empty()) out += "Content-Type: " + a.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  if (a.allow_header) out += "Allow: GET, HEAD\r\n";
  out += "Content-Security-Policy: " + ui::served_content_policy() + "\r\n";
  out +=
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Connection: close\r\n"
      "\r\n";
  if (with_body) out += a.body;
  return out;
}

// The answer to one request head. Checked in this order: the form of the head, the
// Host (before anything else is told), the method, the absence of a body, the secret
// prefix, the asset.
Answer answer_head(std::string_view head, std::string_view secret, std::uint16_t port, bool* is_head) {
  *is_head = false;
  std::optional<Request> r = parse_head(head);
  if (!r) return refusal(kBadRequest);
  const std::vector<std::string_view> hosts = header_values(*r, "host");
  const std::string expected_host = std::string(kLoopbackHost) + ":" + std::to_string(port);
  if (hosts.size() != 1 || hosts.front() != expected_host) return refusal(kMisdirected);
  if (r->method != "GET" && r->method != "HEAD") return refusal(kMethodNotAllowed, true);
  *is_head = r->method == "HEAD";
  if (!header_values(*r, "transfer-encoding").empty()) return refusal(kBadRequest);
  for (std::string_view length : header_values(*r, "content-length")) {
    if (length != "0") return refusal(kBadRequest);
  }
  std::string_view path = r->target;
  path = path.substr(0, path.find('?'));
  const std::string prefix = "/" + std::string(secret) + "/";
  if (path.size() < prefix.size() || !same_bytes(path.substr(0, prefix.size()), prefix)) return refusal(kNotFound);
  Result<ServedAsset> asset = serve_asset(path.substr(prefix.size() - 1));
  if (!asset) {
    return refusal(ui::find_asset(path.substr(prefix.size() - 1)) == nullptr ? kNotFound : kServerError);
  }
  return Answer{kOk, std::move(asset->content_type), std::move(asset->bytes), false};
}

}  // namespace

// Where a connection is. Changed only under the state's lock, where the accept loop
// also chooses which connection gives way, so that a connection is never taken for one
// without a head once its head is whole.
enum class Phase {
  WaitingForHead,  // may give way
  Answering,       // its head is whole (or too large): never gives way
  Answered,        // its answer is sent; it waits for the client's close: may give way
};

// One accepted connection, as the accept loop sees it.
struct Connection {
  Clock::time_point accepted;
  // Open while the connection is in the state's list: closed under the state's lock, so
  // that the accept loop may look at what it holds (peek_input) while choosing.
  platform::TcpSocket socket;
  // Under the state's lock:
  Phase phase = Phase::WaitingForHead;
  Clock::time_point answered;  // when it reached Answered
  bool refused = false;        // its answer was a refusal (no asset)
  std::atomic<bool> evicted{false};  // ended to make room: its thread resets it within a slice
};

struct PageServer::State {
  platform::LoopbackListener listener;
  std::string secret;
  std::atomic<bool> stopping{false};
  std::thread accept_thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<Connection>> connections;  // threads running, oldest first
  std::mutex stop_mutex;
  bool stopped = false;
};

namespace {

using State = PageServer::State;

// Moves the connection to `next` unless it was taken to make room: false then.
bool enter_phase(State& s, Connection& conn, Phase next) {
  std::lock_guard lock(s.mutex);
  if (conn.evicted.load()) return false;
  conn.phase = next;
  if (next == Phase::Answered) conn.answered = Clock::now();
  return true;
}

// Reads the request head: the bytes before the first empty line; none when the client
// sends no whole head in time, closes first, is evicted, or the server stops. A whole
// head (or one too large) moves the connection on to Answering before it is told, under
// the lock of the eviction choice.
enum class HeadOutcome { Complete, TooLarge, None };
HeadOutcome read_head(State& s, Connection& conn, const platform::TcpSocket& c, std::string& head) {
  std::string data;
  while (!s.stopping.load()) {
    const std::size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos || data.size() > kMaxHeadBytes) {
      if (!enter_phase(s, conn, Phase::Answering)) return HeadOutcome::None;
      if (end == std::string::npos) return HeadOutcome::TooLarge;
      head = data.substr(0, end);
      return HeadOutcome::Complete;
    }
    if (conn.evicted.load()) return HeadOutcome::None;
    const auto deadline = conn.accepted + kRequestLimit;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) return HeadOutcome::None;
    Result<std::string> got = platform::read_some(c, kMaxHeadBytes + 4 - data.size(), std::min(left, kSlice));
    if (!got) {
      if (got.error() == "timed_out") continue;
      return HeadOutcome::None;
    }
    if (got->empty()) return HeadOutcome::None;
    data += *got;
  }
  return HeadOutcome::None;
}

// Waits for the client to close, dropping what it still sends: true when it did; false
// when it does not within the limit, sends too much, the connection is taken to make
// room, or the server stops.
bool await_close(const State& s, const Connection& conn, const platform::TcpSocket& c) {
  const auto deadline = Clock::now() + kCloseWaitLimit;
  std::size_t dropped = 0;
  while (dropped < kMaxDrainBytes && !s.stopping.load() && !conn.evicted.load()) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) return false;
    Result<std::string> got = platform::read_some(c, 4096, std::min(left, kSlice));
    if (!got) {
      if (got.error() == "timed_out") continue;
      return false;
    }
    if (got->empty()) return true;
    dropped += got->size();
  }
  return false;
}

// Sends the answer; false when the client does not take it within the answer's limit,
// fails, or the server stops (seen within a slice, so that a slow reader does not hold
// up the stop and its reset).
bool send_answer(const State& s, const platform::TcpSocket& c, std::string_view bytes) {
  const auto deadline = Clock::now() + kAnswerLimit;
  while (!bytes.empty()) {
    if (s.stopping.load()) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) return false;
    Result<std::size_t> sent = platform::write_some(c, bytes, std::min(left, kSlice));
    if (!sent) {
      if (sent.error() == "timed_out") continue;
      return false;
    }
    bytes.remove_prefix(*sent);
  }
  return true;
}

// Serves one connection: true when the client closed first after its answer (a plain
// close then), false when the server ends it first (a reset).
bool serve_connection(State& s, Connection& conn, const platform::TcpSocket& c) {
  std::string head;
  const HeadOutcome outcome = read_head(s, conn, c, head);
  if (outcome == HeadOutcome::None) return false;
  bool is_head = false;
  const Answer answer =
      outcome == HeadOutcome::TooLarge ? refusal(kHeadTooLarge) : answer_head(head, s.secret, s.listener.port, &is_head);
  if (!send_answer(s, c, response_bytes(answer, !is_head))) return false;
  {
    std::lock_guard lock(s.mutex);
    conn.refused = answer.status != kOk;
  }
  if (!enter_phase(s, conn, Phase::Answered)) return false;
  return await_close(s, conn, c);
}

void connection_thread(std::shared_ptr<State> s, std::shared_ptr<Connection> conn) {
  bool client_closed = false;
  run_guarded([&] { client_closed = serve_connection(*s, *conn, conn->socket); });
  std::lock_guard lock(s->mutex);
  if (client_closed) {
    conn->socket.close();
  } else {
    platform::close_with_reset(conn->socket);
  }
  std::erase(s->connections, conn);
  s->changed.notify_all();
}

// How readily a connection gives way (lower first; kNeverGivesWay: never), looked at
// under the state's lock.
constexpr int kNeverGivesWay = 5;
int give_way_rank(const Connection& c) {
  switch (c.phase) {
    case Phase::WaitingForHead:
      switch (platform::peek_input(c.socket)) {
        case platform::PendingInput::Ended:
          return 0;
        case platform::PendingInput::Nothing:
          return 2;
        case platform::PendingInput::Bytes:
          return 3;
      }
      return 3;
    case Phase::Answered:
      return c.refused ? 1 : 4;
    case Phase::Answering:
      break;
  }
  return kNeverGivesWay;
}

// Under the state's lock, with every slot taken: ends the connection that gives way
// first (see kMaxConnections); false when none may.
bool evict_one(State& s) {
  Connection* chosen = nullptr;
  int chosen_rank = kNeverGivesWay;
  auto since = [](const Connection& c) { return c.phase == Phase::Answered ? c.answered : c.accepted; };
  for (const std::shared_ptr<Connection>& conn : s.connections) {
    if (conn->evicted.load()) continue;
    const int rank = give_way_rank(*conn);
    if (rank < chosen_rank || (rank == chosen_rank && rank != kNeverGivesWay && since(*conn) < since(*chosen))) {
      chosen = conn.get();
      chosen_rank = rank;
    }
  }
  if (chosen == nullptr) return false;
  chosen->evicted.store(true);
  return true;
}

std::size_t holding_slots(const State& s) {
  return static_cast<std::size_t>(
      std::count_if(s.connections.begin(), s.connections.end(), [](const auto& c) { return !c->evicted.load(); }));
}

void accept_loop(const std::shared_ptr<State>& s) {
  while (!s->stopping.load()) {
    {
      // Evicted connections end within a slice; until then no more threads are made.
      std::unique_lock lock(s->mutex);
      if (!s->changed.wait_for(lock, kSlice, [&] {
            return s->stopping.load() || s->connections.size() < kMaxConnectionThreads;
          })) {
        continue;
      }
    }
    Result<std::optional<platform::TcpSocket>> got = platform::accept_within(s->listener.socket, kSlice);
    if (!got) {
      // A failing listener (out of descriptors, say) is tried again after a pause.
      std::unique_lock lock(s->mutex);
      s->changed.wait_for(lock, kSlice, [&] { return s->stopping.load(); });
      continue;
    }
    if (!*got) continue;
    auto conn = std::make_shared<Connection>();
    conn->accepted = Clock::now();
    {
      std::lock_guard lock(s->mutex);
      if (holding_slots(*s) >= kMaxConnections && !evict_one(*s)) {
        platform::close_with_reset(**got);  // every slot is answering: ended unanswered
        continue;
      }
      conn->socket = std::move(**got);
      s->connections.push_back(conn);
    }
    try {
      std::thread(connection_thread, s, conn).detach();
    } catch (...) {
      std::lock_guard lock(s->mutex);
      platform::close_with_reset(conn->socket);
      std::erase(s->connections, conn);
    }
  }
}

Result<PageServer> start_on(platform::LoopbackListener listener) {
  if (sodium_init() < 0) return error("page_server_random_unavailable");
  auto s = std::make_shared<State>();
  s->listener = std::move(listener);
  s->secret = new_secret();
  try {
    s->accept_thread = std::thread([s] { run_guarded([&] { accept_loop(s); }); });
  } catch (const std::exception& e) {
    return error(std::string("page_server_thread_failed: ") + e.what());
  }
  return PageServer(s);
}

}  // namespace

PageServer::PageServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
PageServer::PageServer(PageServer&&) noexcept = default;
PageServer& PageServer::operator=(PageServer&& o) noexcept {
  if (this != &o) {
    stop();
    state_ = std::move(o.state_);
  }
  return *this;
}
PageServer::~PageServer() { stop(); }

std::uint16_t PageServer::port() const { return state_ ? state_->listener.port : 0; }

std::string PageServer::origin() const { return state_ ? origin_of(state_->listener.port) : std::string(); }

std::string PageServer::start_url() const {
  return state_ ? origin() + "/" + state_->secret + "/index.html" : std::string();
}

bool PageServer::is_run_secret(std::string_view text) const {
  return state_ && same_bytes(text, state_->secret);
}

void PageServer::stop() {
  if (!state_) return;
  State& s = *state_;
  std::lock_guard stop_lock(s.stop_mutex);
  if (s.stopped) return;
  s.stopped = true;
  const auto deadline = Clock::now() + kPageServerStopLimit;
  {
    std::lock_guard lock(s.mutex);
    s.stopping.store(true);
    s.changed.notify_all();
  }
  // The accept loop sees the flag within one slice.
  if (s.accept_thread.joinable()) s.accept_thread.join();
  s.listener.socket.close();
  // Connection threads see it within one slice too (a thread still running after the
  // limit holds its own share of the state and ends on its own).
  std::unique_lock lock(s.mutex);
  s.changed.wait_until(lock, deadline, [&] { return s.connections.empty(); });
}

PageServer* keep_until_process_end(PageServer server) {
  auto* kept = new PageServer(std::move(server));
  common::add_process_end_step([kept] { kept->stop(); });
  return kept;
}

Result<PageServer> start_page_server(std::uint16_t port) {
  Result<platform::LoopbackListener> listener = platform::listen_loopback(port);
  if (!listener) return Error{listener.error()};
  return start_on(std::move(*listener));
}

std::optional<std::uint16_t> parse_page_port(std::string_view text) {
  if (text.ends_with("\n")) text.remove_suffix(1);
  if (text.ends_with("\r")) text.remove_suffix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Result<PageServer> start_page_server_in(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / std::string(kPagePortFileName);
  std::optional<std::uint16_t> remembered;
  if (Result<std::optional<std::string>> text = common::read_file_if_exists(file, kMaxPortFileBytes);
      text && *text) {
    remembered = parse_page_port(**text);
  }
  if (remembered) {
    Result<platform::LoopbackListener> listener = platform::listen_loopback(*remembered);
    if (listener) return start_on(std::move(*listener));
    // Held by another program (or refused): a new port, remembered below. The page then
    // starts on a new origin, where its stored settings are not found this once.
  }
  Result<platform::LoopbackListener> listener = platform::listen_loopback(0);
  if (!listener) return Error{listener.error()};
  // Not remembering the port only costs the stored settings at the next start.
  (void)common::write_file_atomic(file, std::to_string(listener->port) + "\n");
  return start_on(std::move(*listener));
}

}  // namespace vantorel::shell
