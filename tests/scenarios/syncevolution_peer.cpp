#include "tests/scenarios/syncevolution_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/hosts/ferrow_api.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/service_cfg.h"

namespace syncml_interop {

namespace fs = std::filesystem;
using platform::testing::ChildOptions;
using platform::testing::ChildProcess;
using platform::testing::kReadyMs;

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a command prints on its standard output, and whether it ended with 0.
std::pair<bool, std::string> RunTool(const std::vector<std::string>& argv) {
  std::string error;
  auto child = ChildProcess::Start(argv, {}, &error);
  if (!child) return {false, error};
  const auto status = child->WaitExit(kReadyMs);
  child->WaitOutputEnd(kReadyMs);
  return {status && *status == 0, child->Output()};
}

std::vector<std::string> PythonRows(const char* script, const fs::path& folder) {
  auto [ok, text] = RunTool({"/usr/bin/python3", "-c", script, folder.string()});
  EXPECT_TRUE(ok) << text;
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) rows.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return rows;
}

// The text of the element a path of local names leads to from the root ("SyncHdr/SessionID"),
// whatever its namespace; empty when there is none.
std::string XPathText(const fs::path& xml, const std::string& path) {
  std::string expression = "string(/*[local-name()='SyncML']";
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    expression += "/*[local-name()='" + path.substr(at, slash - at) + "']";
    at = slash + 1;
  }
  expression += ")";
  auto [ok, text] = RunTool({"xmllint", "--xpath", expression, xml.string()});
  EXPECT_TRUE(ok) << expression << ": " << text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// SyncEvolution's own folders under `home`.
ChildOptions SyncEvolutionEnvironment(const fs::path& home, std::vector<std::pair<std::string, std::string>> more) {
  ChildOptions options;
  options.folder = home;
  options.environment = {{"HOME", home.string()},
                         {"XDG_CONFIG_HOME", (home / ".config").string()},
                         {"XDG_DATA_HOME", (home / ".local/share").string()},
                         {"XDG_CACHE_HOME", (home / ".cache").string()},
                         {"XDG_RUNTIME_DIR", (home / "run").string()}};
  for (auto& pair : more) options.environment.push_back(std::move(pair));
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  return options;
}

// A SyncEvolution run to its end; its status, or -1 (a gtest failure) when it does not end in
// time; `describe` gets what it printed.
int RunSyncEvolutionStatus(const std::vector<std::string>& arguments, const ChildOptions& options,
                           std::string* describe, unsigned timeoutMs) {
  std::string own;
  if (describe == nullptr) describe = &own;
  std::vector<std::string> argv{"syncevolution", "--daemon=no"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string error;
  auto child = ChildProcess::Start(argv, options, &error);
  EXPECT_TRUE(child) << error;
  if (!child) return -1;
  const auto status = child->WaitExit(timeoutMs);
  child->WaitOutputEnd(kReadyMs);
  *describe = child->Describe();
  EXPECT_TRUE(status) << *describe;
  return status ? *status : -1;
}

void RunSyncEvolution(const std::vector<std::string>& arguments, const ChildOptions& options) {
  std::string describe;
  ASSERT_EQ(RunSyncEvolutionStatus(arguments, options, &describe), 0) << describe;
}

bool SetSyncApplication(DWORD type) {
  tarnwell::CBTSYNCServiceCfg service;
  if (service.Read() != ERROR_SUCCESS) return false;
  service.m_localStoreDirectory = "C:\\Sync\\";
  tarnwell::CBTSYNCAppCfg app;
  const bool found = app.Read() == ERROR_SUCCESS;
  if (!found) {
    app.m_uuid = 0x1104;
    app.m_name = "PIM Item Synchronization";
    app.m_guidText = "{00001104-0000-1000-8000-00805F9B34FB}";
  }
  app.m_syncBusinessCards = type == platform::hosts::OSIF_TYPE_CONTACTS;
  app.m_syncCalendarItems = type == platform::hosts::OSIF_TYPE_CALENDAR;
  app.m_syncNotes = 0;
  return service.Save() == ERROR_SUCCESS && (found ? app.Save() : app.SaveAs("0098")) == ERROR_SUCCESS;
}

bool SyncMlHttpBridge::Start(const fs::path& messages, std::vector<std::string> options) {
  messages_ = messages;
  std::vector<std::string> argv{"/usr/bin/python3", SYNCML_HTTP_BRIDGE, "--folder", messages.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string error;
  process_ = ChildProcess::Start(argv, {}, &error);
  EXPECT_TRUE(process_) << error;
  if (!process_) return false;
  const auto obex = process_->WaitLine("obex ", kReadyMs);
  const auto http = process_->WaitLine("http ", kReadyMs);
  EXPECT_TRUE(obex && http) << process_->Describe();
  if (!obex || !http) return false;
  obexPort_ = std::stoi(*obex);
  httpPort_ = std::stoi(*http);
  return true;
}

void SyncMlHttpBridge::Stop() {
  if (process_) process_->Stop();
  process_.reset();
}

std::string SyncMlHttpBridge::Event(const std::string& prefix, const ChildProcess* also, unsigned timeoutMs) {
  const auto line = process_->WaitLine(prefix, timeoutMs);
  EXPECT_TRUE(line) << "no " << prefix << "event: " << process_->Describe() << (also ? also->Describe() : std::string());
  return line.value_or("");
}

std::string SyncMlHttpBridge::Saved(const std::string& event) const {
  const std::size_t at = event.find("file=");
  if (at == std::string::npos) return "";
  return ReadHost(messages_ / event.substr(at + 5, event.find(' ', at) - at - 5));
}

}  // namespace syncml_interop
