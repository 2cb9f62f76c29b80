// CPimIF: the stack server's one door to the desktop PIM, through the outside object-store
// library "Ferrow.dll" (platform/hosts/ferrow_api.h). It caches the stores it opens per PIM and
// data type for the whole process, fetches into one shared object buffer, maps file extensions
// to data types and writes the owner's business card to a file.
#pragma once

#include "platform/base/types.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/kernel/libraries.h"

namespace tarnwell {

using platform::hosts::OSIF_ANCHOR;
using platform::hosts::OSIF_OBJECT;
using platform::hosts::OSIF_READ_CALLBACK;

// CPimIF::GetOwnerCardFile's results.
inline constexpr DWORD PIM_CARD_OK = 0;
inline constexpr DWORD PIM_CARD_NONE = 1;
inline constexpr DWORD PIM_CARD_NOT_FOUND = 2;
inline constexpr DWORD PIM_CARD_FAILURE = 3;
inline constexpr DWORD PIM_CARD_NO_BUFFER = 4;

class CPimIF {
 public:
  explicit CPimIF(DWORD pim = 0);
  ~CPimIF();
  CPimIF(const CPimIF&) = delete;
  CPimIF& operator=(const CPimIF&) = delete;

  // The store of a type and PIM, 0 when none (data type 255 gives none).
  WORD OpenStore(DWORD dataType, DWORD pim);
  DWORD FindObject(DWORD dataType, const OSIF_OBJECT* object, DWORD* itemId);
  DWORD AddObject(DWORD dataType, const OSIF_OBJECT* object, DWORD* itemId, OSIF_ANCHOR* anchor = nullptr);
  DWORD ModifyObject(DWORD dataType, DWORD itemId, const OSIF_OBJECT* object, OSIF_ANCHOR* anchor = nullptr);
  // 0, or 3 when the library cannot read the file.
  DWORD ReadObjects(LPCWSTR path, OSIF_READ_CALLBACK callback, void* context);
  // The name's length; with a buffer the name itself. 0 without the library.
  DWORD GetObjectName(DWORD dataType, const OSIF_OBJECT* object, LPWSTR buffer, DWORD capacity);
  DWORD FreeObject(DWORD dataType, OSIF_OBJECT* object);
  BOOL IsPimSupported(DWORD dataType, DWORD pim);
  // 0 vcf/vcd, 1 vcs/ics, 2 vnt, 3 vmg (exact case), else 255.
  static DWORD GetDataType(LPCWSTR fileName);
  // The owner's card as a file: path (260 characters) and a PIM_CARD_ result.
  DWORD GetOwnerCardFile(LPWSTR path, LPCSTR source = nullptr);

  DWORD LastResult() const { return m_lastResult; }
  // The library's text of a result code ("" without it).
  static const char* CodeToString(DWORD code);
  // An export of the object-store library (loaded while an instance lives), as its function
  // type; null when the library or the export is missing.
  template <class F>
  static F Export(const char* name) {
    return reinterpret_cast<F>(ExportAddress(name));
  }
  static FARPROC ExportAddress(const char* name);

 private:
  DWORD m_lastResult = 0;
  DWORD m_pim = 0;
};

}  // namespace tarnwell
