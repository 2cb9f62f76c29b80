#include "platform/kernel/debug_output.h"

#include <cstdio>
#include <mutex>

#include "platform/base/text.h"

namespace platform::kernel {

namespace {

struct Sink {
  std::mutex lock;
  std::vector<std::string> texts;
  bool echo = true;
};

Sink& S() {
  static Sink* sink = new Sink;  // lives for the process
  return *sink;
}

void Write(std::string utf8) {
  Sink& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.echo) {
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
  }
  s.texts.push_back(std::move(utf8));
}

}  // namespace

std::vector<std::string> DebugOutput() {
  Sink& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.texts;
}

void ClearDebugOutput() {
  Sink& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.texts.clear();
}

void SetDebugOutputEcho(bool on) {
  Sink& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.echo = on;
}

}  // namespace platform::kernel

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  platform::kernel::Write(platform::text::Utf16ToUtf8(platform::text::AnsiToUtf16(text)));
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  platform::kernel::Write(platform::text::Utf16ToUtf8(platform::text::FromWide(text)));
}
