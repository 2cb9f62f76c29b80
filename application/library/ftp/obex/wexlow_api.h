// libwexlow.so: the suite's OBEX object store. Objects of OBEX connections become files under one
// folder tree; every operation that can fail returns an OBEX response code without the final bit
// (0x20 OK, 0x41 refused, 0x44 not found, 0x4C a folder could not be removed). Exported by name;
// the ordinals of the original interface are noted beside each entry point.
#pragma once

#include <cstdint>
#include <cstdio>

#include "application/library/ftp/obex/obex_utilities.h"
#include "application/library/suite_api.h"
#include "platform/base/types.h"

namespace wexlow {

inline constexpr std::uint8_t OBSTORE_OK = 0x20;
inline constexpr std::uint8_t OBSTORE_REFUSED = 0x41;
inline constexpr std::uint8_t OBSTORE_NOT_FOUND = 0x44;
inline constexpr std::uint8_t OBSTORE_FOLDER_NOT_REMOVED = 0x4C;

inline constexpr std::uint8_t OBSTORE_IN_STORE_DIR = 0x04;
inline constexpr std::uint8_t OBSTORE_NAME_DEFAULTED = 0x08;

inline constexpr int OBSTORE_POOL_SIZE = 32;
inline constexpr int OBSTORE_MAX_NAME = 259;
inline constexpr int OBSTORE_MAX_TYPE = 31;

// context, bytes done, total.
using OBSTORE_ProgressCallback = void (*)(std::uintptr_t context, std::uint32_t done, std::uint32_t total);

// The object record. Its callers read and write fields directly (temp_name, name, name_len,
// folder, object_len), so the order and widths are part of the interface; `context` is
// pointer-sized so that a caller may pass a pointer.
struct OBSTORE_OBJECT {
  obexutil::LIST_LINK link;
  std::FILE* file;
  const WCHAR* temp_name;
  WCHAR* folder;
  WCHAR* name_ptr;
  WCHAR name[260];
  char type[32];
  std::uint32_t bytes_done;
  std::uintptr_t context;
  std::uint32_t object_len;
  std::uint16_t name_len;
  std::uint8_t type_len;
  std::uint8_t flags;
  OBSTORE_ProgressCallback progress;
};

SUITE_API std::uint8_t OBSTORE_Write(OBSTORE_OBJECT* object, const std::uint8_t* data, std::uint16_t count);  // 2
SUITE_API std::uint8_t OBSTORE_Read(OBSTORE_OBJECT* object, std::uint8_t* buffer, std::uint16_t count);  // 3
SUITE_API std::uint32_t OBSTORE_GetObjectLen(OBSTORE_OBJECT* object);  // 4
SUITE_API std::uint8_t OBSTORE_AppendName(OBSTORE_OBJECT* object, const WCHAR* text);  // 5
SUITE_API std::uint8_t OBSTORE_AppendPath(const WCHAR* text, std::uint8_t add_separator);  // 7
SUITE_API std::uint8_t OBSTORE_AppendType(OBSTORE_OBJECT* object, const char* text);  // 8
SUITE_API std::uint16_t OBSTORE_CancelPathUpdate();  // 9
SUITE_API std::uint8_t OBSTORE_Close(OBSTORE_OBJECT** object);  // 10
SUITE_API std::uint8_t OBSTORE_Create(OBSTORE_OBJECT* object, std::uint8_t in_store);  // 11
SUITE_API std::uint8_t OBSTORE_Delete(OBSTORE_OBJECT** object, std::uint8_t in_store);  // 12
SUITE_API std::uint8_t OBSTORE_Init();  // 13
SUITE_API OBSTORE_OBJECT* OBSTORE_New();  // 14
SUITE_API std::uint8_t OBSTORE_Open(OBSTORE_OBJECT* object, std::uint8_t in_store);  // 15
SUITE_API std::uint16_t OBSTORE_ReadName(OBSTORE_OBJECT* object, WCHAR* out, std::uint16_t capacity);  // 16
SUITE_API std::uint16_t OBSTORE_ResetPath();  // 17
SUITE_API void OBSTORE_SetNameDefault(OBSTORE_OBJECT* object);  // 18
SUITE_API std::uint8_t OBSTORE_UpdatePath(std::uint8_t flags, std::uint8_t change_dir);  // 19
SUITE_API std::uint8_t OBSTORE_RegisterCallback(OBSTORE_OBJECT* object, OBSTORE_ProgressCallback callback,
                                                std::uintptr_t context);  // 20
SUITE_API std::uint8_t OBSTORE_SetLocalDir(const WCHAR* path);  // 21
SUITE_API std::uint8_t OBSTORE_SetDefaultvCard(const WCHAR* name);  // 22
SUITE_API const WCHAR* OBSTORE_GetName(OBSTORE_OBJECT* object);  // 23

}  // namespace wexlow
