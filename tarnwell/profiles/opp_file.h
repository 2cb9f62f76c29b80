// The transfer-file operations of the object-push server and client (tOPP_FILE), the temporary
// files they receive into, and the cleaning of object names into file names.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/profiles/opp_types.h"

namespace tarnwell {

// opp_read_file's status.
inline constexpr int OPP_READ_DATA = 0;
inline constexpr int OPP_READ_END = 1;
inline constexpr int OPP_READ_ERROR = 2;

// Opens the record's path (mode "rb" to read, "wb" to write); TRUE when it opened it now, FALSE
// when a file was already open or the open failed (*error: the file layer's code).
BOOL opp_open_file(tOPP_FILE* record, LPCWSTR mode, BYTE* error);
// Closes an open file; with remove set, a file opened for writing is deleted.
void opp_close_file(tOPP_FILE* record, BOOL remove);
// Clears the record without closing its file.
void opp_reset_file(tOPP_FILE* record);
// TRUE when every byte was written (also for no data).
BOOL opp_write_file(tOPP_FILE* record, const BYTE* data, DWORD length);
// Reads up to length bytes into a new body buffer (OBEX_AllocBodyBlock), *room bytes in, so that
// the packet carrying them goes out from it; *read the count. Whenever *buffer is set, also on an
// error, the buffer is the caller's: it hands it to a header set (OBEX_SetBodyAt) or frees it.
int opp_read_file(tOPP_FILE* record, WORD length, BYTE** buffer, WORD* room, WORD* read);
// A new empty file "bt*.tmp" in the system temporary folder; its path (new[]-allocated, 260
// units, the caller delete[]s it), null on failure.
LPWSTR opp_get_temp_filename();
// Copies at most length units of name (as the platform's file names can carry it).
void opp_name_via_code_page(LPWSTR out, LPCWSTR name, DWORD length);
// Replaces control characters and \ / : * ? < > | " by 'x', in place.
void opp_replace_bad_chars(LPWSTR name);

// The OBEX response that refuses an object whose file could not be created, by the file layer's
// error: locked 0x61, access denied 0x41, too many open files or no space 0x53, path too long
// 0x4E, anything else 0x44.
UINT opp_open_failure_rsp(BYTE fileError);

// The OPP result of a file-layer error of a delete or rename (rename: path too long counts).
DWORD opp_file_error_result(BYTE fileError, BOOL rename);

}  // namespace tarnwell
