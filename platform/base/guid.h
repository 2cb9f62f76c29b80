// GUIDs: the registry-format text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" both ways, the COM and
// RPC calls that parse, format and create them, and comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/errors.h"
#include "platform/base/types.h"

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using UUID = GUID;
using RPC_STATUS = LONG;

inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// Braced text to a class id: NOERROR, or CO_E_CLASSSTRING for text that is no GUID (a null text
// gives CLSID_NULL). Program ids are not looked up here.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// Braced text to an interface id: NOERROR, or E_INVALIDARG for text that is no GUID.
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
// Writes the braced upper-case text and its terminator; returns the characters written (39), or
// 0 when cchMax is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR out, int cchMax);
// New random (version 4) GUIDs from the operating system's random source.
RPC_STATUS UuidCreate(UUID* uuid);
HRESULT CoCreateGuid(GUID* guid);

namespace platform::guid {

enum class Braces { Required, Optional, None };

// Parses the 36-character form, with braces as asked; hex digits of either case.
std::optional<GUID> Parse(std::string_view text, Braces braces = Braces::Required);
std::optional<GUID> Parse(std::u16string_view text, Braces braces = Braces::Required);

// Upper-case text, braced unless asked otherwise.
std::string Format(const GUID& guid, bool braces = true);
std::u16string FormatW(const GUID& guid, bool braces = true);

GUID Random();

}  // namespace platform::guid
