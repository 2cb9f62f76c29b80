/*
 * Carries one transferred object between a tOPP_FILE record and the platform's file layer. The
 * record holds path, handle, direction and byte count from the open, through reads or writes, to
 * the close. Reads and writes fail unless an open succeeded first, and the close uses the recorded
 * direction to decide whether the file may be deleted. The other functions create temporary files,
 * turn object names into file names, and translate file-layer errors into OBEX responses or OPP
 * results.
 */
#include "tarnwell/profiles/opp_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/profiles/opp_trace.h"
#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {

namespace {

std::size_t Length(LPCWSTR text) { return text ? platform::text::WideLength(text) : 0; }

// The capacity includes the terminator and must be at least 1, since 0 would wrap in the
// subtraction.
void CopyCut(LPWSTR out, LPCWSTR text, std::size_t capacity) {
  const std::size_t n = std::min(Length(text), capacity - 1);
  std::copy(text, text + n, out);
  out[n] = 0;
}

}  // namespace

BOOL opp_open_file(tOPP_FILE* record, LPCWSTR mode, BYTE* error) {
  if (error) *error = BT_FILE_OK;
  // An already open record gives FALSE with *error left at BT_FILE_OK, so the code alone does not
  // tell a caller that nothing was opened.
  if (!record || record->file) return FALSE;
  BYTE code = BT_FILE_OK;
  record->file = btOpenFile(record->path, mode, &code);
  if (error) *error = code;
  if (!record->file) {
    OPP_TRACE_ERROR("Could not open file %s", TraceWideToNarrow(record->path));
    return FALSE;
  }
  DWORD length = OPP_PATH_UNITS;
  btGetFileName(record->path, record->file_name, &length);
  // Any mode not starting with 'r', a null one included, counts as writing. A write open leaves
  // count and size as they are: 0 after a reset or a close.
  if (mode && mode[0] == u'r') {
    record->writing = 0;
    BtFileInfo info{};
    record->size = btGetFileInfo(record->path, &info) ? info.size : 0;
    record->count = 0;
  } else {
    record->writing = 1;
  }
  return TRUE;
}

UINT opp_open_failure_rsp(BYTE fileError) {
  switch (fileError) {
    case 1: return 0x61;
    case 3: return 0x41;
    case 4: case 7: return 0x53;
    case 11: return 0x4E;
    default: return 0x44;
  }
}

// Path, file_name and writing survive the close, so the server can still store or report the file
// by its path. A second close stops at the null handle and deletes nothing.
void opp_close_file(tOPP_FILE* record, BOOL remove) {
  if (!record || !record->file) return;
  btCloseFile(record->file);
  if (remove && record->writing) btDeleteFile(record->path, nullptr);
  record->file = nullptr;
  record->count = 0;
  record->size = 0;
}

void opp_reset_file(tOPP_FILE* record) {
  if (!record) return;
  record->file = nullptr;
  record->writing = 0;
  record->size = 0;
  record->count = 0;
  record->path[0] = 0;
  record->file_name[0] = 0;
}

BOOL opp_write_file(tOPP_FILE* record, const BYTE* data, DWORD length) {
  if (!record || !record->file) return FALSE;
  if (!data || length == 0) {
    OPP_TRACE("OPP:  0 bytes to store");
    return TRUE;
  }
  const DWORD written = btWriteFile(data, length, record->file);
  // A short write counts too: 3 bytes written out of 4 raise count by 3 before FALSE is returned.
  record->count += written;
  if (written != length) {
    OPP_TRACE_ERROR("OPP:  wrote incorrect # bytes %d", static_cast<int>(written));
    return FALSE;
  }
  return TRUE;
}

int opp_read_file(tOPP_FILE* record, WORD length, BYTE** buffer, WORD* room, WORD* read) {
  if (!record || !record->file || !buffer || !room || !read || length == 0) {
    OPP_TRACE_ERROR("opp_read_file:  Bad parameters");
    return OPP_READ_ERROR;
  }
  *read = 0;
  BYTE* block = OBEX_AllocBodyBlock(length, room);
  if (!block) {
    OPP_TRACE_ERROR("opp_read_file: Cannot allocate buffer to transmit");
    return OPP_READ_ERROR;
  }
  *buffer = block;
  const DWORD got = btReadFile(block + *room, length, record->file);
  // The block already belongs to the caller here, so this return must not free it.
  if (btGetFileError(record->file)) return OPP_READ_ERROR;
  *read = static_cast<WORD>(got);
  record->count += got;
  return got == 0 ? OPP_READ_END : OPP_READ_DATA;
}

LPWSTR opp_get_temp_filename() {
  auto* name = new (std::nothrow) WCHAR[260];
  if (!name) {
    OPP_TRACE_ERROR("opp_get_temp_filename:  Memory allocation error");
    return nullptr;
  }
  WCHAR folder[260];
  if (GetTempPathW(260, folder) == 0) {
    OPP_TRACE_ERROR("opp_get_temp_filename:  'GetTempPathW' failed, error=%d", static_cast<int>(GetLastError()));
    delete[] name;
    return nullptr;
  }
  // The 0 makes Windows pick a number and create the file, which reserves the name. The caller has
  // a file to delete as well as the array.
  if (GetTempFileNameW(folder, u"bt", 0, name) == 0) {
    OPP_TRACE_ERROR("opp_get_temp_filename:  'GetTempFileNameW' failed, error=%d", static_cast<int>(GetLastError()));
    delete[] name;
    return nullptr;
  }
  return name;
}

void opp_name_via_code_page(LPWSTR out, LPCWSTR name, DWORD length) {
  if (!out || length == 0) return;
  if (!name) {
    out[0] = 0;
    return;
  }
  // The extra unit is for the terminator, so out must hold length + 1 units.
  CopyCut(out, name, length + 1);
}

// One unit replaces one unit, so the length stays. Different names can become equal: "a:b" and
// "a?b" both give "axb".
void opp_replace_bad_chars(LPWSTR name) {
  if (!name) return;
  for (; *name; ++name) {
    switch (*name) {
      case u'\\': case u'/': case u':': case u'*': case u'?': case u'<': case u'>': case u'|': case u'"':
        *name = u'x';
        break;
      default:
        if (*name < 0x20) *name = u'x';
    }
  }
}

DWORD opp_file_error_result(BYTE fileError, BOOL rename) {
  switch (fileError) {
    case BT_FILE_IN_USE: return OPP_LOCKED;
    case BT_FILE_BAD_NAME: return OPP_BAD_FILE_NAME;
    case BT_FILE_ACCESS_DENIED: return OPP_ACCESS_DENIED;
    case BT_FILE_TOO_MANY_OPEN:
    case BT_FILE_NO_SPACE: return OPP_FULL;
    case BT_FILE_PATH_TOO_LONG: return rename ? OPP_NAME_TOO_LONG : OPP_NOT_FOUND;
    default: return OPP_NOT_FOUND;
  }
}

}  // namespace tarnwell
