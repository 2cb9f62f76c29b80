// Storage of a received object: the file is split into the vCard, vCalendar, vMessage and vNote
// objects it holds, and each is saved to the inbox, put into the PIM or dropped, as the user's
// "Accept" settings of the object-push service say; a file without such objects is kept whole
// when other objects are accepted. No file of the user is ever replaced: a name already taken
// gets " (2)", " (3)" ... before its extension.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "tarnwell/profiles/opp_types.h"

namespace tarnwell {

// Stores the record's file (the received object); in client mode a vCard is kept even when the
// settings refuse business cards. On return the record's path and file name name the final file
// when one was moved. Returns an OPP result code.
DWORD opp_store_object(tOPP_FILE* record, LPCWSTR inboxFolder, BOOL clientMode, tOPP_TYPE_MASK typeMask);

// The user's pictures, music or videos folder (shell folders 39, 13, 14) when the file name's
// extension has the "PerceivedType" "image", "audio" or "video"; empty otherwise.
std::u16string opp_perceived_type_folder(const std::u16string& fileName);

// The name (with ".vmg" or ".vcs") of the last vMessage or vCalendar that storage put into the
// PIM; the object-push server clears it at each CONNECT and reports it at the session's end.
std::u16string opp_last_pim_object_name();
void opp_clear_last_pim_object_name();

}  // namespace tarnwell
