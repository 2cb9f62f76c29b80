// regsvr32 of the machine (regsvr32.h): "regsvr32 [/u] [/s] library".
#include <cstdio>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/hosts/outside_programs.h"
#include "platform/hosts/regsvr32.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/processes.h"
#include "platform/processes/command_line.h"
#include "platform/processes/process_calls.h"
#include "platform/user/message_box.h"

namespace {

using platform::hosts::kRegsvr32BadArguments;
using platform::hosts::kRegsvr32CallFailed;
using platform::hosts::kRegsvr32LoadFailed;
using platform::hosts::kRegsvr32NoEntryPoint;

struct Request {
  bool silent = false;
  bool unregister = false;
  std::string library;
};

// False for an unknown option, a second library or none.
bool ParseArguments(const std::vector<std::u16string>& arguments, Request* request) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::u16string& argument = arguments[i];
    if (argument.empty()) continue;
    if (argument[0] == u'/' || argument[0] == u'-') {
      const std::u16string option = argument.substr(1);
      if (option == u"s" || option == u"S") request->silent = true;
      else if (option == u"u" || option == u"U") request->unregister = true;
      else return false;
      continue;
    }
    if (!request->library.empty()) return false;
    request->library = platform::text::Utf16ToUtf8(argument);
  }
  return !request->library.empty();
}

int Finish(const Request& request, int code, const std::string& text) {
  if (code != 0) std::fprintf(stderr, "regsvr32: %s\n", text.c_str());
  if (!request.silent) MessageBoxA(nullptr, text.c_str(), "RegSvr32", code == 0 ? MB_OK : MB_OK | MB_ICONERROR);
  return code;
}

int Run(const Request& request) {
  HMODULE library = LoadLibraryA(request.library.c_str());
  if (!library)
    return Finish(request, kRegsvr32LoadFailed,
                  platform::Format("LoadLibrary(\"%s\") failed: error %lu", request.library.c_str(), GetLastError()));
  const char* entry = request.unregister ? "DllUnregisterServer" : "DllRegisterServer";
  using EntryPoint = HRESULT (*)();
  auto call = reinterpret_cast<EntryPoint>(GetProcAddress(library, entry));
  if (!call) {
    FreeLibrary(library);
    return Finish(request, kRegsvr32NoEntryPoint,
                  platform::Format("%s was loaded, but the %s entry point was not found.", request.library.c_str(),
                                   entry));
  }
  const HRESULT hr = call();
  FreeLibrary(library);
  if (FAILED(hr))
    return Finish(request, kRegsvr32CallFailed,
                  platform::Format("%s in %s failed: 0x%08lx", entry, request.library.c_str(),
                                   static_cast<unsigned long>(hr)));
  return Finish(request, 0, platform::Format("%s in %s succeeded.", entry, request.library.c_str()));
}

}  // namespace

int main() {
  platform::processes::StartProgram();
  platform::hosts::RegisterOutsideLibraries();
  platform::hosts::RecordProgramStart(GetCommandLineA());
  Request request;
  const auto arguments = platform::processes::SplitCommandLine(GetCommandLineW());
  const int code = ParseArguments(arguments, &request)
                       ? Run(request)
                       : Finish(request, kRegsvr32BadArguments, "Usage: regsvr32 [/u] [/s] dllname");
  return platform::kernel::EndProgram(static_cast<DWORD>(code));
}
