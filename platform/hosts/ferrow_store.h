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
// Adds an item; returns its file's path.
std::u16string FerrowAddItem(DWORD dataType, const std::string& text, DWORD pim = 0);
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
