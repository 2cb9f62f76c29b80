// Stand-ins of the maker's outside libraries, registered as loadable libraries of this process
// (platform/kernel/libraries.h), so that tests can make a library or one export absent:
//   Quorrel.dll         string resources only (9239, 2357, 2029, 2000; English and German)
//   Hask.dll            Hask_GetPorts, Hask_GetModems, Hask_RemoveHIDbyBdAddr over the device list
//   Marlow.dll          Marlow_EnumInstalledPorts (the radio's ports that are not private),
//                       Marlow_IsDeviceInstalled, Marlow_EnumInstalledHid
//   Tavish.dll          Tavish_ConfigureServices
//   Ploverin.dll        SENDTO_DeleteUselessLinks, DuridododUpdateSendTo, SENDTO_CovertContact2VcfFile
//   Ferrow.dll          the object store's OSIF_ calls over the user's PIM (ferrow_store.h)
//   Ploverin_ie.dll     SENDTO_IE_Install;  Ploverin_notes.dll  SENDTO_NOTES_Install
//   Ostrey.dll          Ostrey_EnableAllServicesOfDevice, Ostrey_MsSdpInstall
//   Orlap.dll           DllRegisterServer (writes the wizard's AutoStartOnConnect entry)
//   Grelling.dll        IsBtAudioDevicePresent (0 the voice bus device "BTAUDIO", 1 the stereo
//                       one "ZYNAUDIO", present in the device list)
//   Crosk.dll           an outside OBEX transport library read only for its file version; absent
//                       unless a test makes it present with a version (SetCroskVersion)
// Every call is recorded ("Name(arguments)") for tests to read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::hosts {

void RegisterOutsideLibraries();

// "Crosk.dll" present with this file version (major, minor, build, revision from the top), or
// absent with std::nullopt. Registers the library when needed.
void SetCroskVersion(std::optional<std::uint64_t> fileVersion);

std::vector<std::string> OutsideCalls();
void ClearOutsideCalls();

}  // namespace platform::hosts
