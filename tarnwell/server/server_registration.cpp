#include "tarnwell/server/server_registration.h"

#include <string>

#include "platform/base/text.h"
#include "platform/com/registrar.h"
#include "platform/files/system_folders.h"
#include "platform/processes/program_registry.h"
#include "platform/kernel/resources.h"
#include "tarnwell/server/server_classes.h"

namespace tarnwell {

namespace {

constexpr char kAppIdScript[] = R"(HKCR
{
	NoRemove AppID
	{
		'{C05A68C7-580B-11D4-98D0-006008BF430C}' = s 'Tarnwell'
		'Tarnwell.EXE'
		{
			val AppID = s '{C05A68C7-580B-11D4-98D0-006008BF430C}'
		}
	}
}
)";

std::u16string ModulePath() {
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::u16string(path, length);
}

HRESULT UpdateServer(bool registering) {
  const std::u16string module = ModulePath();
  HRESULT hr = platform::com::UpdateRegistryFromResource(nullptr, IDR_TARNWELL, registering, {{u"MODULE", module}});
  if (FAILED(hr)) return hr;
  platform::com::ObjectMap map(TheServerClasses().objectMap);
  return registering ? map.RegisterServer(module, &TarnwellLibrary()) : map.UnregisterServer(module, &TarnwellLibrary());
}

}  // namespace

const platform::com::TypeLibraryTable& TarnwellLibrary() {
  static const platform::com::TypeLibraryTable library{LIBID_TARNWELLLib, 1, 0, 0, u"TARNWELLLib",
                                                       u"Tarnwell 1.0 Type Library", TheServerClasses().interfaces,
                                                       TheServerClasses().coclasses};
  return library;
}

void RegisterServerResources() {
  const std::string_view script(kAppIdScript);
  platform::kernel::RegisterResource("", "REGISTRY", IDR_TARNWELL, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                     std::vector<std::uint8_t>(script.begin(), script.end()));
}

HRESULT RegisterTarnwellServer() {
  // Clients that start the server by its registered path start this program.
  platform::processes::RegisterThisProgram();
  return UpdateServer(true);
}

HRESULT UnregisterTarnwellServer() { return UpdateServer(false); }

}  // namespace tarnwell
