/*
 * Keeps one session's view of the local disk in a tFTP_FOLDER_CTX and moves a file's bytes through
 * it. FTP_InitFolderContext must run first; FTP_OpenFile then puts the open file, its path and its
 * attributes in the context, FtpBtReadFile or FTP_WriteFile moves data and adds to bytes_done, and
 * FTP_CloseFile ends the transfer. FTP_OpenFile opens the path it is given; the comparison with
 * the root is a separate call, FTP_IsInsideRoot.
 */
#include "tarnwell/ftp/ftp_folder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/ftp/ftp_trace.h"
#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {

namespace {

std::size_t Length(LPCWSTR text) { return text ? platform::text::WideLength(text) : 0; }

// Copies at most capacity - 1 units and then terminates, so a longer text is cut and a null text
// gives an empty string. capacity must be at least 1, or the subtraction wraps.
void CopyCut(LPWSTR out, std::size_t capacity, LPCWSTR text) {
  const std::size_t n = std::min(Length(text), capacity - 1);
  if (n) std::memcpy(out, text, n * sizeof(WCHAR));
  out[n] = 0;
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// The full form of a path; empty when it has none.
std::u16string FullPath(LPCWSTR path) {
  WCHAR full[FTP_PATH_UNITS + 8] = {};
  const DWORD n = GetFullPathNameW(path, static_cast<DWORD>(std::size(full)), full, nullptr);
  // On success n leaves out the terminator. A result of the array's size or more is the length
  // needed, and the array then does not hold the path.
  if (n == 0 || n >= std::size(full)) return {};
  std::u16string out(full, n);
  // "C:\" keeps its separator; any other trailing one goes.
  while (out.size() > 3 && IsSeparator(out.back())) out.pop_back();
  return out;
}

}  // namespace

void FTP_InitFolderContext(tFTP_FOLDER_CTX* ctx, LPCWSTR root) {
  if (!ctx) return;
  *ctx = tFTP_FOLDER_CTX{};
  btAppendPath(ctx->root, FTP_FOLDER_UNITS, root);
  CopyCut(ctx->current, FTP_FOLDER_UNITS, ctx->root);
  ctx->current_len = static_cast<DWORD>(Length(ctx->current));
  ctx->kind = FTP_KIND_NONE;
}

BOOL FTP_FolderBackup(tFTP_FOLDER_CTX* ctx) {
  if (!ctx) return FALSE;
  const std::u16string_view current(ctx->current, Length(ctx->current));
  const std::size_t slash = current.rfind(u'\\');
  if (slash == std::u16string_view::npos) return FALSE;
  std::memcpy(ctx->path, ctx->current, slash * sizeof(WCHAR));
  ctx->path[slash] = 0;
  ctx->path_len = static_cast<DWORD>(slash);
  return TRUE;
}

BOOL FTP_OpenFile(tFTP_FOLDER_CTX* ctx, LPCWSTR path, LPCWSTR mode, BYTE* error) {
  if (error) *error = BT_FILE_OK;
  if (!ctx || !path || !mode) return FALSE;
  BYTE code = BT_FILE_OK;
  FILE* file = btOpenFile(path, mode, &code);
  if (error) *error = code;
  FTP_TRACE("Open File %s %s", TraceWideToNarrow(path), file ? "succeeds" : "fails");
  if (!file) return FALSE;
  ctx->file = file;
  // A caller may pass ctx->path itself; the copy is then skipped, since memcpy must not be given
  // overlapping ranges.
  if (path != ctx->path) CopyCut(ctx->path, FTP_PATH_UNITS, path);
  ctx->path_len = static_cast<DWORD>(Length(ctx->path));
  ctx->writing = mode[0] == u'w' ? 1 : 0;
  BtFileInfo info{};
  if (btGetFileInfo(ctx->path, &info)) {
    ctx->size = info.size;
    ctx->kind = info.kind;
    ctx->created = info.created;
    ctx->modified = info.written;
    ctx->accessed = info.accessed;
  } else {
    ctx->size = 0;
    ctx->kind = FTP_KIND_NONE;
  }
  ctx->bytes_done = 0;
  return TRUE;
}

void FTP_CloseFile(tFTP_FOLDER_CTX* ctx, BOOL remove) {
  if (!ctx || !ctx->file) return;
  FTP_TRACE("FTP:  Closing file %s", TraceWideToNarrow(ctx->path));
  btCloseFile(ctx->file);
  ctx->file = nullptr;
  // The file is closed before it is deleted, and one opened for reading is kept even with remove
  // set. The path is cleared only afterwards, because the delete needs it.
  if (remove && ctx->writing) {
    FTP_TRACE("FTP:  Deleting file %s", TraceWideToNarrow(ctx->path));
    btDeleteFile(ctx->path, nullptr);
  }
  ctx->path[0] = 0;
  ctx->path_len = 0;
  ctx->size = 0;
  ctx->bytes_done = 0;
  ctx->kind = FTP_KIND_NONE;
  ctx->created = ctx->modified = ctx->accessed = 0;
  ctx->time_is_utc = 0;
}

int FtpBtReadFile(tFTP_FOLDER_CTX* ctx, UINT16 length, BYTE** buffer, UINT16* room, UINT16* count) {
  if (count) *count = 0;
  if (buffer) *buffer = nullptr;
  if (room) *room = 0;
  if (!ctx || !ctx->file || !buffer || !room || !count || length == 0) {
    FTP_TRACE_ERROR("FtpBtReadFile:  Bad parameters");
    return FTP_READ_ERROR;
  }
  UINT16 at = 0;
  BYTE* block = OBEX_AllocBodyBlock(length, &at);
  if (!block) {
    FTP_TRACE_ERROR("FtpBtReadFile: Cannot allocate buffer to transmit");
    return FTP_READ_ERROR;
  }
  const DWORD n = btReadFile(block + at, length, ctx->file);
  // An error discards the block even when some bytes were read; zero bytes without an error mean
  // the end of the file. The outputs stay null and 0 either way, so the caller has nothing to
  // free.
  if (btGetFileError(ctx->file) || n == 0) {
    OBEX_FreeBuf(block);
    return btGetFileError(ctx->file) ? FTP_READ_ERROR : FTP_READ_END;
  }
  ctx->bytes_done += n;
  *buffer = block;
  *room = at;
  *count = static_cast<UINT16>(n);
  return FTP_READ_DATA;
}

BOOL FTP_WriteFile(tFTP_FOLDER_CTX* ctx, const BYTE* data, DWORD length) {
  if (!data || length == 0) {
    FTP_TRACE("FTP:  0 bytes to store");
    return TRUE;
  }
  if (!ctx || !ctx->file) return FALSE;
  const DWORD written = btWriteFile(data, length, ctx->file);
  ctx->bytes_done += written;
  if (written != length) {
    FTP_TRACE_ERROR("FTP:  wrote incorrect # bytes %d", static_cast<int>(written));
    return FALSE;
  }
  return TRUE;
}

BOOL FTP_IsUsableRoot(LPCWSTR root) {
  const std::size_t n = Length(root);
  // The length test comes first, which also keeps a null root from being read.
  if (n >= 3 && root[1] == u':' && IsSeparator(root[2])) return TRUE;
  return n >= 3 && IsSeparator(root[0]) && IsSeparator(root[1]) ? TRUE : FALSE;
}

BOOL FTP_IsInsideRoot(LPCWSTR root, LPCWSTR path, BOOL root_itself) {
  if (!FTP_IsUsableRoot(root) || Length(path) == 0) return FALSE;
  // Both paths are made full first so that ".." is resolved before the comparison:
  // C:\Share\Sub\..\..\x.txt becomes C:\x.txt and no longer begins with C:\Share.
  const std::u16string base = FullPath(root);
  const std::u16string full = FullPath(path);
  if (base.empty() || full.empty() || full.size() < base.size()) return FALSE;
  const std::u16string_view head(full.data(), base.size());
  if (!platform::text::EqualNoCase(head, base)) return FALSE;
  if (full.size() == base.size()) return root_itself;
  return IsSeparator(base.back()) || IsSeparator(full[base.size()]) ? TRUE : FALSE;
}

}  // namespace tarnwell
