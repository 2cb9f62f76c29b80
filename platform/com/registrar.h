// The registrar: registry scripts (the "REGISTRY" resources of a server) and type libraries.
//
// A script names root keys (HKCR, HKCU, HKLM, HKU or their long names) and, in braces, keys with
// an optional default value and `val` named values:
//
//   HKCR
//   {
//     NoRemove AppID
//     {
//       '{...}' = s 'Tarnwell'
//       'Tarnwell.EXE' { val AppID = s '{...}' }
//     }
//     NoRemove CLSID { ForceRemove {...} = s 'Thing Class' { LocalServer32 = s '%MODULE%' } }
//   }
//
// Values: s text, e expandable text, d number (decimal or 0x hex), b hex bytes, m texts separated
// by \0. Quoted text doubles a quote to hold one. Registering creates what the script names
// (a ForceRemove key is deleted first, a Delete key is only deleted); unregistering removes the
// script's keys and values again, except NoRemove keys (their subkeys are still visited) and keys
// that still hold subkeys the script did not write. "%NAME%" in names and values takes the
// replacement given for NAME ("%%" is one "%"); replacements are used as text, never parsed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/method_table.h"

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

// Removes HKCR\TypeLib\{libid}\major.minor (and {libid} when nothing else is left) and the
// HKCR\Interface keys that name the library. TYPE_E_LIBNOTREGISTERED when it is not there.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

namespace platform::com {

using Replacements = std::vector<std::pair<std::u16string, std::u16string>>;

// E_FAIL for a script that does not parse (nothing is written then); the registry's error as an
// HRESULT when a write fails.
HRESULT UpdateRegistryFromScript(std::u16string_view script, bool registering, const Replacements& replacements);

// Runs the "REGISTRY" resource `id` of the module (null: the program) as a script. The resource
// holds the script's text in UTF-8, or in UTF-16 after a byte order mark. The registry's error
// ERROR_RESOURCE_NAME_NOT_FOUND (as an HRESULT) when the module has no such script.
HRESULT UpdateRegistryFromResource(HMODULE module, WORD id, bool registering, const Replacements& replacements);

// Writes HKCR\TypeLib\{libid}\major.minor (help text, lcid\win64 = the module path, FLAGS,
// HELPDIR) and HKCR\Interface\{iid} for each dual interface and dispinterface of the library
// (name, ProxyStubClsid32, TypeLib with Version).
HRESULT RegisterTypeLibrary(const TypeLibraryTable& library, std::u16string_view modulePath);
HRESULT UnregisterTypeLibrary(const TypeLibraryTable& library);

}  // namespace platform::com
