#include "node_app/service/autostart.h"

#include <atomic>
#include <system_error>

#include "node_app/common/files.h"
#include "node_app/common/text.h"
#include "node_app/platform/wide_text.h"
#include "node_app/service/child_process.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/paths.h"

namespace vantorel::service {

std::string autostart_launch_text(const fs::path& exe) {
  std::string text = "\"";
  text += path_text(exe);
  text += "\" ";
  text += kBackgroundSwitch;
  return text;
}

namespace {

// The text as XML character data or attribute value; none when it holds a character
// that XML 1.0 cannot carry.
std::optional<std::string> xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f) return std::nullopt;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> autostart_task_xml(const fs::path& exe, std::string_view user) {
  const std::optional<std::string> command = xml_escaped(path_text(exe));
  if (!command) return error("autostart_task_invalid_path: the path holds a control character");
  const std::optional<std::string> user_id = xml_escaped(user);
  if (user.empty() || !user_id)
    return error("autostart_task_invalid_user: the user name is empty or holds a control character");
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
      "  <Triggers>\r\n"
      "    <LogonTrigger>\r\n"
      "      <Enabled>true</Enabled>\r\n"
      "      <UserId>";
  xml += *user_id;
  xml +=
      "</UserId>\r\n"
      "    </LogonTrigger>\r\n"
      "  </Triggers>\r\n"
      "  <Principals>\r\n"
      "    <Principal id=\"Author\">\r\n"
      "      <LogonType>InteractiveToken</LogonType>\r\n"
      "      <RunLevel>LeastPrivilege</RunLevel>\r\n"
      "    </Principal>\r\n"
      "  </Principals>\r\n"
      "  <Settings>\r\n"
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
      "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
      "    <Enabled>true</Enabled>\r\n"
      "  </Settings>\r\n"
      "  <Actions Context=\"Author\">\r\n"
      "    <Exec>\r\n"
      "      <Command>";
  xml += *command;
  xml += "</Command>\r\n      <Arguments>";
  xml += kBackgroundSwitch;
  xml +=
      "</Arguments>\r\n"
      "    </Exec>\r\n"
      "  </Actions>\r\n"
      "</Task>\r\n";
  return xml;
}

std::string task_xml_file_bytes(std::string_view xml_utf8) {
  std::string bytes = "\xFF\xFE";
  const std::optional<std::u16string> text = platform::utf8_to_utf16(xml_utf8);
  for (char16_t unit : text.value_or(std::u16string())) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::vector<std::string> schtasks_create_args(const fs::path& task_xml_file) {
  return {"/Create", "/TN", std::string(kAutostartName), "/XML", path_text(task_xml_file), "/F"};
}

std::vector<std::string> reg_add_args(std::string_view launch) {
  return {"add", std::string(kRunRegistryKey), "/V", std::string(kAutostartName), "/T", "REG_SZ", "/D",
          std::string(launch), "/F"};
}

std::vector<std::string> schtasks_delete_args() { return {"/Delete", "/TN", std::string(kAutostartName), "/F"}; }

std::vector<std::string> reg_delete_args() {
  return {"delete", std::string(kRunRegistryKey), "/V", std::string(kAutostartName), "/F"};
}

std::string tool_failure_text(const platform::RunOutput& output) {
  std::string text = output.exit_code
                         ? common::exit_code_text(*output.exit_code)
                         : "timed out after " + std::to_string(kAutostartToolLimit.count() / 1000) + " s";
  std::string detail(common::trim(common::utf8_lossy(output.err)));
  if (detail.empty()) detail = std::string(common::trim(common::utf8_lossy(output.out)));
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

std::string autostart_failure_text(std::string_view schtasks_failure, std::string_view reg_failure) {
  return texts::fill(texts::kAutostartFallbackFailed, schtasks_failure, reg_failure);
}

ToolRunner hidden_tool_runner() {
  return [](std::string_view tool, const std::vector<std::string>& args) -> Result<platform::RunOutput> {
    Result<platform::SpawnRequest> request = hidden_tool(tool, args);
    if (!request) return Error{request.error()};
    request->out = platform::Stream::pipe();
    request->err = platform::Stream::pipe();
    return platform::run(*request, kAutostartToolLimit);
  };
}

namespace {

// Writes the task file and runs schtasks on it; the file is removed afterwards. An error
// only when schtasks could not be started; otherwise the failure text (a task file that
// could not be made, or schtasks's own failure), empty on success.
Result<std::string> create_task(const fs::path& exe, const std::optional<std::string>& user, const fs::path& data_dir,
                                const ToolRunner& run) {
  if (!user) return std::string(kAutostartUserUnknown);
  Result<std::string> xml = autostart_task_xml(exe, *user);
  if (!xml) return std::string(xml.error());
  static std::atomic<unsigned> serial{0};
  const fs::path file = data_dir / (std::string(kAutostartTaskFilePrefix) + std::to_string(platform::current_pid()) +
                                    "-" + std::to_string(serial.fetch_add(1)) + ".xml");
  if (Status made = common::create_directories(data_dir); !made) return std::string(made.error());
  if (Status written = common::write_file_atomic(file, task_xml_file_bytes(*xml)); !written)
    return std::string(written.error());
  Result<platform::RunOutput> task = run("schtasks", schtasks_create_args(file));
  std::error_code ignored;
  fs::remove(file, ignored);
  if (!task) return Error{task.error()};
  if (task->exit_code && *task->exit_code == 0) return std::string();
  return tool_failure_text(*task);
}

}  // namespace

Status register_autostart_with_tools(const fs::path& exe, const std::optional<std::string>& user,
                                     const fs::path& data_dir, const ToolRunner& run) {
  Result<std::string> task = create_task(exe, user, data_dir, run);
  if (!task) return error(task.error());
  if (task->empty()) return Status::success();
  const std::string task_failure = *task;

  const std::string launch = autostart_launch_text(exe);
  Result<platform::RunOutput> reg = run("reg", reg_add_args(launch));
  if (reg && reg->exit_code && *reg->exit_code == 0) return Status::success();
  const std::string reg_failure = reg ? tool_failure_text(*reg) : reg.error();
  return error(autostart_failure_text(task_failure, reg_failure));
}

void unregister_autostart_with_tools(const ToolRunner& run) {
  (void)run("schtasks", schtasks_delete_args());
  (void)run("reg", reg_delete_args());
}

std::optional<fs::path> xdg_autostart_entry_path(const std::optional<std::string>& xdg_config_home,
                                                 const std::optional<std::string>& home) {
  fs::path config_dir;
  if (xdg_config_home && !xdg_config_home->empty() && path_from_text(*xdg_config_home).is_absolute()) {
    config_dir = path_from_text(*xdg_config_home);
  } else if (home && !home->empty()) {
    config_dir = path_from_text(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return config_dir / "autostart" / std::string(kXdgAutostartFileName);
}

std::optional<fs::path> xdg_autostart_entry_path() {
  return xdg_autostart_entry_path(platform::env_var("XDG_CONFIG_HOME"), platform::env_var("HOME"));
}

Result<std::string> xdg_autostart_entry(const fs::path& exe) {
  const std::string path = path_text(exe);
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return error("autostart_entry_invalid_path: the path holds a control character");
  }
  // Exec: the program quoted, with " ` $ \ escaped inside the quotes; then the whole value
  // escaped once more as a desktop-entry string (\ doubled) and % doubled (field codes).
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += "\" ";
  quoted += kBackgroundSwitch;
  std::string exec;
  for (char c : quoted) {
    if (c == '\\') exec += '\\';
    if (c == '%') exec += '%';
    exec += c;
  }

  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Vantorel Node\n"
      "Comment=Starts the Vantorel local service at logon\n";
  entry += "Exec=" + exec + "\n";
  entry +=
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

Status install_autostart() {
  const fs::path exe = platform::current_executable();
  if (exe.empty()) return error(common::last_io_error_text());
  return install_autostart(exe);
}

Status install_autostart(const fs::path& exe) {
#ifdef _WIN32
  if (Status dir = ensure_app_data_dir(); !dir) return dir;
  return register_autostart_with_tools(exe, platform::current_user_account(), app_data_dir(), hidden_tool_runner());
#else
  const std::optional<fs::path> path = xdg_autostart_entry_path();
  if (!path) return error("autostart_dir_unknown: neither XDG_CONFIG_HOME nor HOME is set");
  Result<std::string> entry = xdg_autostart_entry(exe);
  if (!entry) return error(entry.error());
  if (Status made = common::create_directories(path->parent_path()); !made) return made;
  return common::write_file_atomic(*path, *entry);
#endif
}

void remove_autostart() {
#ifdef _WIN32
  unregister_autostart_with_tools(hidden_tool_runner());
#else
  if (const std::optional<fs::path> path = xdg_autostart_entry_path()) {
    std::error_code ignored;
    fs::remove(*path, ignored);
  }
#endif
}

}  // namespace vantorel::service
