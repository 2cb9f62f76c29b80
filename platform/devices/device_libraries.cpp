/*
 * Builds the export tables of two device libraries and hands them to the library registry, then
 * registers the printer devices. Both tables point to the same configuration manager functions, so
 * a program gets the same behaviour through either library.
 */
#include "platform/devices/device_libraries.h"

#include "platform/devices/cfgmgr32.h"
#include "platform/devices/printers.h"
#include "platform/devices/setupapi.h"
#include "platform/kernel/libraries.h"

namespace platform::devices {

// To be called before a program looks up either library by name.
void RegisterDeviceLibraries() {
  using platform::kernel::Export;
  // Kept as a list of its own because it is used twice: whole for cfgmgr32.dll and appended to the
  // setup calls. An export added here therefore appears in both libraries.
  const std::vector<platform::kernel::LibraryExport> configurationManager = {
      Export("CM_Locate_DevNodeA", &CM_Locate_DevNodeA),
      Export("CM_Get_Child", &CM_Get_Child),
      Export("CM_Get_Sibling", &CM_Get_Sibling),
      Export("CM_Get_Parent", &CM_Get_Parent),
      Export("CM_Get_DevNode_Registry_PropertyA", &CM_Get_DevNode_Registry_PropertyA),
      Export("CM_Open_DevNode_Key", &CM_Open_DevNode_Key),
  };
  std::vector<platform::kernel::LibraryExport> setup = {
      Export("SetupDiClassGuidsFromNameA", &SetupDiClassGuidsFromNameA),
      Export("SetupDiGetClassDevsA", &SetupDiGetClassDevsA),
      Export("SetupDiEnumDeviceInfo", &SetupDiEnumDeviceInfo),
      Export("SetupDiGetDeviceRegistryPropertyA", &SetupDiGetDeviceRegistryPropertyA),
      Export("SetupDiGetDeviceInstanceIdA", &SetupDiGetDeviceInstanceIdA),
      Export("SetupDiOpenDevRegKey", &SetupDiOpenDevRegKey),
      Export("SetupDiDestroyDeviceInfoList", &SetupDiDestroyDeviceInfoList),
      Export("SetupDiEnumDeviceInterfaces", &SetupDiEnumDeviceInterfaces),
      Export("SetupDiGetDeviceInterfaceDetailA", &SetupDiGetDeviceInterfaceDetailA),
      Export("SetupDiOpenDeviceInterfaceRegKey", &SetupDiOpenDeviceInterfaceRegKey),
      Export("SetupDiBuildDriverInfoList", &SetupDiBuildDriverInfoList),
      Export("SetupDiEnumDriverInfoA", &SetupDiEnumDriverInfoA),
      Export("SetupDiGetDriverInfoDetailA", &SetupDiGetDriverInfoDetailA),
  };
  // On the NT family setupapi.dll forwards the configuration manager's calls too.
  setup.insert(setup.end(), configurationManager.begin(), configurationManager.end());
  // Must follow the insert above, so that the table holds its 13 setup calls and the 6 shared
  // ones.
  platform::kernel::RegisterLibrary("setupapi.dll", setup);
  platform::kernel::RegisterLibrary("cfgmgr32.dll", configurationManager);
  RegisterPrinterDevices();
}

}  // namespace platform::devices
