// The fixed texts of the desktop shell: the command bridge's error texts, the tray
// menu's French labels and status lines, and the application error log's lines.
// Each text lives here once; templates hold "{}" where a value goes (texts::fill).
#pragma once

#include <string_view>

namespace vantorel::shell::texts {

// Command bridge.
inline constexpr std::string_view kCommandNotFound = "Command {} not found";
inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingRequiredKey = "command {} missing required key {}";
inline constexpr std::string_view kBytesPayload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";
inline constexpr std::string_view kExpectedString = "a string";
// A call through the bound function whose arguments cannot be read.
inline constexpr std::string_view kBoundRequestInvalid = "invalid_request: the call's arguments are not a JSON array";
inline constexpr std::string_view kBoundRequestTooLarge = "invalid_request: the call's arguments are too large";
// A call through the bound function that does not carry this run's secret: the caller's
// answer, and the application error log's line (the command name as sent, made safe; the
// secret given, if any, is never written).
inline constexpr std::string_view kBoundCallRefused = "call_refused: the call does not come from the page of this run";
inline constexpr std::string_view kBoundCallRefusedLog = "bound_call_refused: a call of {} without this run's secret\n";
inline constexpr std::string_view kBoundCallRefusalsUnloggedLog =
    "bound_call_refused: further calls without this run's secret are refused without a line each\n";

// Tray menu (UTF-8: "…" is U+2026, "’" is U+2019, the blank before ":" is U+0020).
inline constexpr std::string_view kTrayOpen = "Ouvrir Vantorel Node";
inline constexpr std::string_view kTrayStart = "Démarrer le service";
inline constexpr std::string_view kTrayStop = "Arrêter le service";
inline constexpr std::string_view kTrayRestart = "Redémarrer le service";
inline constexpr std::string_view kTrayQuit = "Quitter l’application";
inline constexpr std::string_view kStatusRunning = "État : service démarré";
inline constexpr std::string_view kStatusStopped = "État : service arrêté";
inline constexpr std::string_view kStatusStarting = "État : démarrage…";
inline constexpr std::string_view kStatusStopping = "État : arrêt…";
inline constexpr std::string_view kStatusRestarting = "État : redémarrage…";
inline constexpr std::string_view kStatusError = "État : erreur ({})";

// Application error log lines.
inline constexpr std::string_view kPanicLog = "panic: {}\n";
inline constexpr std::string_view kLegacyCleanupFailedLog = "legacy_runtime_cleanup_failed: {}\n";
inline constexpr std::string_view kTrayActionFailedLog = "tray_service_action_failed: {}\n";
inline constexpr std::string_view kBackgroundStartFailedLog = "tray_background_start_failed: {}\n";
inline constexpr std::string_view kRunErrorLog = "desktop_shell_run_failed: {}\n";
// The desktop application cannot start on Windows: what is missing and where to get it.
// The log line holds the sentence; the message box shows the sentence alone.
inline constexpr std::string_view kDesktopUnavailableLog = "desktop_app_unavailable: {}\n";
inline constexpr std::string_view kWebviewLibraryMissing =
    "the file {} is missing beside the program ({}); install Vantorel Node again to restore it";
inline constexpr std::string_view kVcRuntimeMissing =
    "{} cannot be loaded ({}): the Microsoft Visual C++ Redistributable (x64, 2015 or later) is missing; "
    "install it from Microsoft (vc_redist.x64.exe)";
inline constexpr std::string_view kWebviewLibraryUnusable =
    "{} cannot be loaded ({}); install Vantorel Node again to restore it";
inline constexpr std::string_view kWebView2RuntimeMissing =
    "the Microsoft Edge WebView2 Runtime is missing; install the Evergreen WebView2 Runtime from Microsoft "
    "(developer.microsoft.com/microsoft-edge/webview2)";
inline constexpr std::string_view kMainWindowFailed = "the main window cannot be created: {}";
inline constexpr std::string_view kPageServerFailed = "the page cannot be served: {}";
inline constexpr std::string_view kPageGuardFailed = "the page cannot be guarded in the web view: {}";
// The page has made no call after this many navigations to it (its window may show an
// error page); written once, the navigations go on.
inline constexpr std::string_view kPageNotLoadedLog = "page_not_loaded: no call from the page after {} navigations\n";

// A thread that cannot be made: the page command's answer, the tray's logged error, the
// update loop's panic record.
inline constexpr std::string_view kThreadStartFailed = "thread_start_failed: {}";

// Standard error lines of a desktop start that cannot go on.
inline constexpr std::string_view kContextFailedStderr =
    "vantorel-node: the generated application context failed during its creation\n";
inline constexpr std::string_view kDisplayFailedStderr = "vantorel-node: cannot open the display: {}\n";

}  // namespace vantorel::shell::texts
