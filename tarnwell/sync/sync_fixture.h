// Test support for the synchronisation store: a fresh machine with the object-store stand-in, a
// device folder, the store layer's trace captured, and raw access to the files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/hosts/ferrow_store.h"
#include "platform/kernel/debug_output.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/stack/trace.h"
#include "tarnwell/sync/sync_store.h"

namespace tarnwell::testing {

// Tests derive from this to get an empty object store, the folder and tracing at level 4. Both
// ends of its life reset the trace and the object store, so no state of theirs passes between
// tests.
class SyncStoreTest : public ConfigTest {
 protected:
  static constexpr const char16_t* kFolder = u"C:\\Sync";

  SyncStoreTest() {
    platform::hosts::RegisterFerrowLibrary();
    platform::hosts::FerrowClear();
    btCreateFolder(kFolder, nullptr);
    trace::testing::Reset();
    SetDword(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", "TarnwellTrace", 1);
    TraceInit();
    SetTraceLevel(TRACE_MODULE_SYNC, 4);
    // Cleared last, so Traced sees only what the test itself causes and not lines from the set-up.
    platform::kernel::ClearDebugOutput();
  }
  ~SyncStoreTest() override {
    for (UINT16 engine = 0; engine < SYNC_ENGINE_COUNT; ++engine) {
      // Handles count from 1 across the engines, so engine 1, slot 1 is SYNC_MAX_STORES + 1.
      // Closing a slot that is not open just traces and returns 0.
      for (UINT16 slot = 1; slot <= SYNC_MAX_STORES; ++slot) sync_CloseStore(engine * SYNC_MAX_STORES + slot);
    }
    trace::testing::Reset();
    platform::hosts::FerrowClear();
  }

  static std::u16string Path(const char* name) {
    return std::u16string(kFolder) + u"/" + std::u16string(name, name + std::char_traits<char>::length(name));
  }
  // A failed ASSERT leaves only this function. The calling test runs on, with the failure
  // recorded.
  static void Write(const std::u16string& path, const std::string& bytes) {
    BYTE error = 0;
    FILE* f = btOpenFile(path.c_str(), u"wb", &error);
    ASSERT_NE(f, nullptr) << int(error);
    if (!bytes.empty()) btWriteFile(bytes.data(), static_cast<DWORD>(bytes.size()), f);
    btCloseFile(f);
  }
  // The file's bytes; "<none>" when it does not exist.
  static std::string Read(const std::u16string& path) {
    if (!btIsFile(path.c_str())) return "<none>";
    BYTE error = 0;
    FILE* f = btOpenFile(path.c_str(), u"rb", &error);
    if (!f) return "<none>";
    std::string bytes;
    char chunk[4096];
    // Appends by count rather than as a C string, so NUL bytes in a store file are kept.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    btCloseFile(f);
    return bytes;
  }
  // Matches the beginning of a trace line, so a test may leave out a variable tail.
  static bool Traced(const std::string& line) {
    const auto out = platform::kernel::DebugOutput();
    return std::any_of(out.begin(), out.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; });
  }
};

}  // namespace tarnwell::testing
