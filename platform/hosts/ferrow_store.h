// The stand-in of "Ferrow.dll" (ferrow_api.h): the user's PIM as one file per item under
// "<user profile>\AppData\Local\Ferrow\<pim>\<type>\", each holding the item's object text
// (vCard, vCalendar or iCalendar, vNote, vMessage). Items match by FN or N (contacts), UID or
// SUMMARY with DTSTART (calendar), or the whole body (notes, messages).
// Also the converter of "Ploverin.dll" (SENDTO_CovertContact2VcfFile).
//
// The control surface below is for tests; what it sets lives in the process (the library's
// presence, unsupported types and failing calls) or on disk (the items).
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform::hosts {

// Registers "Ferrow.dll" and its exports as a library of this process (RegisterOutsideLibraries
// does this too).
void RegisterFerrowLibrary();

// Folder of one data type of a PIM (selector 0 the default PIM).
std::u16string FerrowFolder(DWORD dataType, DWORD pim = 0);
// The items' texts of a type, in the order of their file names.
std::vector<std::string> FerrowItems(DWORD dataType, DWORD pim = 0);
// Adds an item; returns its file's path. The item's id is its file's number ("00000012.vcf": 12).
// Adding, changing and deleting here goes into the store's change log, as a user's edit would.
std::u16string FerrowAddItem(DWORD dataType, const std::string& text, DWORD pim = 0);
bool FerrowModifyItem(DWORD dataType, DWORD item, const std::string& text, DWORD pim = 0);
bool FerrowDeleteItem(DWORD dataType, DWORD item, DWORD pim = 0);
// Resets a store's change log: the history is forgotten and the store gets a new database id.
bool FerrowResetStore(DWORD dataType, DWORD pim = 0);
// The folder OSIF_GetCfgFolder names for a data type ("" for none); the next call says it changed.
void SetFerrowConfiguredFolder(DWORD dataType, const std::string& folder);
// What OSIF_PIMId answers for a data type.
void SetFerrowPimId(DWORD dataType, DWORD pimId);
// Removes every item of every type and PIM, and resets the settings below.
void FerrowClear();

// The library absent (LoadLibrary fails), or present.
void SetFerrowPresent(bool present);
// A data type the PIM does not have (opening its store fails with OSIF_TYPE_ABSENT).
void SetFerrowTypeSupported(DWORD dataType, bool supported);
// Makes a named call ("OSIF_AddObject", ...) return the code, 0 for normal behaviour again.
void SetFerrowFailure(const std::string& call, DWORD code);

// The ".contact" converter of "Ploverin.dll".
DWORD SENDTO_CovertContact2VcfFile(LPCWSTR path);

}  // namespace platform::hosts
