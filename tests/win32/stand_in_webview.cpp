// A stand-in for the webview library's Windows DLL, for runs of vantorel-node.exe where
// no WebView2 Runtime exists (Wine): the same C functions, with a plain child window as
// the "browser", the event loop and dispatch of a real Win32 program, and a journal
// beside the DLL (stand-in-webview.log) of what the program asked for. When the page is
// navigated to, it calls the bound function as a document of another origin would
// (update_status without the secret, call "0"), then once as the page would (the same
// with the secret of the page's address, call "1"), and journals the answers that come
// back. The program answers through webview_eval with a script that settles the call
// only in a document of the page's origin: the stand-in, whose "document" is always the
// last address navigated to, journals such an answer as "return SEQ STATUS RESULT" when
// the script's origin is that address's, else as "dropped SEQ" (webview_return, which
// the program does not use, journals "library-return ..."). With STAND_IN_WEBVIEW_SILENT_NAVIGATIONS=n in the
// environment, the first n navigations make no call (a page that did not load); with
// STAND_IN_WEBVIEW_FAIL_INIT=1, webview_init fails (no script can be installed).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

struct View {
  HWND parent = nullptr;
  HWND widget = nullptr;
  HWND messages = nullptr;
  void (*bound)(const char*, const char*, void*) = nullptr;
  void* bound_arg = nullptr;
};

// The origin of the last address navigated to ("http://127.0.0.1:PORT").
std::string current_origin;

constexpr UINT kDispatch = WM_APP + 10;
constexpr UINT kQuit = WM_APP + 11;
std::mutex journal_mutex;

std::wstring journal_path() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&journal_path), &self);
  wchar_t path[2048] = {};
  GetModuleFileNameW(self, path, 2047);
  std::wstring dir(path);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"stand-in-webview.log";
}

void journal(const std::string& line) {
  std::lock_guard<std::mutex> lock(journal_mutex);
  FILE* f = _wfopen(journal_path().c_str(), L"ab");
  if (f == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fclose(f);
}

// The JSON string literal that starts at `at` (a quotation mark), decoded; `at` moves past
// it. Escapes of \uXXXX are kept as written (the texts journalled here have none).
std::string json_string_at(const std::string& text, std::size_t& at) {
  std::string out;
  if (at >= text.size() || text[at] != '"') return out;
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    char c = text[at];
    if (c == '\\' && at + 1 < text.size()) {
      c = text[++at];
      if (c == 'n') c = '\n';
      else if (c == 't') c = '\t';
      else if (c == 'r') c = '\r';
      else if (c == 'b') c = '\b';
      else if (c == 'f') c = '\f';
      else if (c == 'u') out.push_back('\\');
    }
    out.push_back(c);
  }
  ++at;
  return out;
}

// An answer script of the program: journalled as the document shown would take it.
void journal_answer(const std::string& js) {
  std::size_t at = js.find("location.origin !== ");
  const std::size_t call = js.find(".onReply(");
  if (at == std::string::npos || call == std::string::npos) return;
  at += 20;
  const std::string origin = json_string_at(js, at);
  at = call + 9;
  const std::string seq = json_string_at(js, at);
  const std::size_t comma = js.find(", ", at);
  const std::size_t status_end = js.find(", ", comma + 2);
  if (comma == std::string::npos || status_end == std::string::npos) return;
  const std::string status = js.substr(comma + 2, status_end - comma - 2);
  at = status_end + 2;
  const std::string result = json_string_at(js, at);
  if (origin != current_origin) {
    journal("dropped " + seq);
    return;
  }
  journal("return " + seq + " " + status + " " + result);
}

LRESULT CALLBACK message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kDispatch) {
    auto fn = reinterpret_cast<void (*)(void*, void*)>(wparam);
    auto* pair = reinterpret_cast<std::pair<void*, void*>*>(lparam);
    fn(pair->first, pair->second);
    delete pair;
    return 0;
  }
  if (message == kQuit) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

extern "C" {

struct VersionInfo {
  unsigned int major, minor, patch;
  char version_number[32];
  char pre_release[48];
  char build_metadata[48];
};

__declspec(dllexport) const VersionInfo* webview_version() {
  static const VersionInfo info{0, 0, 0, "0.0.0", "-stand-in", ""};
  return &info;
}

__declspec(dllexport) void* webview_create(int debug, void* window) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW message_class{};
  message_class.lpfnWndProc = message_proc;
  message_class.hInstance = instance;
  message_class.lpszClassName = L"StandInWebviewMessages";
  RegisterClassW(&message_class);
  auto* view = new View();
  view->parent = static_cast<HWND>(window);
  view->messages = CreateWindowExW(0, L"StandInWebviewMessages", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  view->widget = CreateWindowExW(0, L"STATIC", L"stand-in web view", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, view->parent,
                                 nullptr, instance, nullptr);
  journal("create debug=" + std::to_string(debug) + " parent=" + (window != nullptr ? "yes" : "no"));
  return view;
}

__declspec(dllexport) int webview_destroy(void* w) {
  journal("destroy");
  delete static_cast<View*>(w);
  return 0;
}

__declspec(dllexport) int webview_run(void*) {
  journal("run");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  journal("run ended");
  return 0;
}

__declspec(dllexport) int webview_terminate(void* w) {
  journal("terminate");
  PostMessageW(static_cast<View*>(w)->messages, kQuit, 0, 0);
  return 0;
}

__declspec(dllexport) int webview_dispatch(void* w, void (*fn)(void*, void*), void* arg) {
  auto* pair = new std::pair<void*, void*>(w, arg);
  if (!PostMessageW(static_cast<View*>(w)->messages, kDispatch, reinterpret_cast<WPARAM>(fn), reinterpret_cast<LPARAM>(pair))) {
    delete pair;
    return -1;
  }
  return 0;
}

__declspec(dllexport) void* webview_get_window(void* w) { return static_cast<View*>(w)->parent; }

__declspec(dllexport) void* webview_get_native_handle(void* w, int kind) {
  auto* view = static_cast<View*>(w);
  return kind == 1 ? view->widget : kind == 0 ? view->parent : nullptr;
}

__declspec(dllexport) int webview_set_title(void*, const char*) { return 0; }
__declspec(dllexport) int webview_set_size(void*, int, int, int) { return 0; }
__declspec(dllexport) int webview_set_html(void*, const char*) { return 0; }

__declspec(dllexport) int webview_navigate(void* w, const char* url) {
  journal(std::string("navigate ") + url);
  auto* view = static_cast<View*>(w);
  const std::string target(url);
  const std::size_t host = target.find("//");
  current_origin = target.substr(0, host == std::string::npos ? 0 : target.find('/', host + 2));
  static int navigations = 0;
  ++navigations;
  wchar_t silent[16] = {};
  if (GetEnvironmentVariableW(L"STAND_IN_WEBVIEW_SILENT_NAVIGATIONS", silent, 15) > 0 && navigations <= _wtoi(silent)) {
    return 0;
  }
  if (view->bound != nullptr) {
    // The page reads the secret from its address: http://127.0.0.1:<port>/<secret>/index.html.
    const std::string address(url);
    const std::size_t start = address.find('/', address.find("//") + 2) + 1;
    const std::string secret = address.substr(start, address.find('/', start) - start);
    view->bound("0", R"([{"cmd":"update_status","args":{}}])", view->bound_arg);
    view->bound("1", (R"([{"cmd":"update_status","args":{},"secret":")" + secret + R"("}])").c_str(), view->bound_arg);
  }
  return 0;
}

__declspec(dllexport) int webview_init(void*, const char* js) {
  journal("init " + std::to_string(std::string(js).size()));
  wchar_t fail[4] = {};
  if (GetEnvironmentVariableW(L"STAND_IN_WEBVIEW_FAIL_INIT", fail, 3) > 0 && fail[0] == L'1') return -1;
  return 0;
}

__declspec(dllexport) int webview_eval(void*, const char* js) {
  journal_answer(js);
  return 0;
}

__declspec(dllexport) int webview_bind(void* w, const char* name, void (*fn)(const char*, const char*, void*), void* arg) {
  journal(std::string("bind ") + name);
  auto* view = static_cast<View*>(w);
  view->bound = fn;
  view->bound_arg = arg;
  return 0;
}

__declspec(dllexport) int webview_unbind(void*, const char*) { return 0; }

__declspec(dllexport) int webview_return(void*, const char* seq, int status, const char* result) {
  journal(std::string("library-return ") + seq + " " + std::to_string(status) + " " + result);
  return 0;
}

}  // extern "C"
