// The object push between two machines that run the server: the requests of A's client (an
// object push object's call and its event) and B's security client saying yes to each question.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"
#include "tarnwell/automation/client/client_commands.h"
#include "tests/scenarios/trace_lines.h"

namespace scenarios {

// Where the server of the machine at `root` saves pushed objects when nothing else is set: the
// user's exchange folder.
inline std::filesystem::path ExchangeFolder(const std::filesystem::path& root) {
  return root / "drive_c" / "Users" / "User" / "Documents" / "Duridodod Exchange Folder";
}

// The last field of an event line: its hr.
inline std::string LastField(const std::string& line) { return line.substr(line.rfind(',') + 1); }

// A client request and its event line; nothing when the call was not answered `answer` or no
// event came. A search of the receiver's services fails while the link to a previous receiver,
// whose radio went, is still up (one link at a time: "MaxSimultConnections" is 1 on a new machine,
// and the search tries twice before it gives up); it is asked again, up to 50 times, each time
// after the failure's own event.
inline std::optional<std::string> ObjectPushRequest(platform::testing::ChildProcess& client, const std::string& call,
                                                    const std::string& answerPrefix, const std::string& answer,
                                                    const std::string& event) {
  const std::string searchFailed = std::to_string(static_cast<LONG>(0x81000181));
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (tarnwell::automation::testing::AskClient(client, call, answerPrefix) != answer) return std::nullopt;
    auto line = client.WaitLine(event, 60000);
    if (!line || LastField(*line) != searchFailed) {
      if (attempt) std::fprintf(stderr, "search asked %d times\n", attempt + 1);
      return line;
    }
  }
  return std::nullopt;
}

// A security client that says yes to every question the server on its machine asks for the
// profile's server ("OPP" or "FTP": BT<profile>ServerEventCallback, answered with
// <profile>_ServerEventAuthorization) and to every link authorisation (BTAuthorizeRequest),
// answered on a thread of its own until the object goes.
class ServerAuthoriser {
 public:
  explicit ServerAuthoriser(platform::testing::ChildProcess& security, const std::string& profile = "OPP")
      : security_(security) {
    thread_ = std::thread([this, profile] {
      const std::string question = "BT" + profile + "ServerEventCallback=", link = "BTAuthorizeRequest=";
      while (!stop_) {
        const auto asked = security_.WaitLine("event sec.", 500);
        if (!asked) continue;
        const std::vector<std::string> args = EventArgs(asked->substr(asked->find('=') + 1));
        std::string call, answerPrefix;
        if (asked->rfind(question, 0) == 0 && args.size() >= 6) {
          // (event, address, class, name, session, object name): answered with the session.
          call = "call sec " + profile + "_ServerEventAuthorization " + args[4] + " " + args[0] + " 0 \"\"";
          answerPrefix = "sec." + profile + "_ServerEventAuthorization=";
        } else if (asked->rfind(link, 0) == 0 && !args.empty() && args[0].rfind("bytes6=", 0) == 0) {
          call = "call sec BTAuthorizeRequestCallback " + args[0].substr(7) + " 00:00:00 00:00 0u 0u 1";
          answerPrefix = "sec.BTAuthorizeRequestCallback=";
        } else {
          continue;
        }
        const auto answer = tarnwell::automation::testing::AskClient(security_, call, answerPrefix);
        ++(answer == "0x00000000" ? answered_ : failed_);
      }
    });
  }
  ~ServerAuthoriser() {
    stop_ = true;
    thread_.join();
  }
  ServerAuthoriser(const ServerAuthoriser&) = delete;
  ServerAuthoriser& operator=(const ServerAuthoriser&) = delete;

  // The questions answered yes, and those whose answer the server did not take.
  int answered() const { return answered_; }
  int failed() const { return failed_; }

 private:
  platform::testing::ChildProcess& security_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

}  // namespace scenarios
