#include "platform/hosts/ferrow_store.h"

#include "platform/hosts/ferrow_api.h"
#include "platform/kernel/libraries.h"

namespace platform::hosts {

namespace {

DWORD OSIF_Open(DWORD, WORD* store) {
  if (store) *store = 0;
  return OSIF_NO_PIM;
}
DWORD OSIF_OpenX(DWORD, DWORD, WORD* store) {
  if (store) *store = 0;
  return OSIF_NO_PIM;
}
DWORD OSIF_Close(WORD) { return OSIF_OK; }
DWORD OSIF_ReadObjects(LPCWSTR, OSIF_READ_CALLBACK, void*) { return OSIF_FILE_ERROR; }
const char* OSIF_CodeToString(DWORD) { return "OSIF_FAILED"; }

}  // namespace

void RegisterFerrowLibrary() {
  using platform::kernel::Export;
  platform::kernel::RegisterLibrary(kFerrowLibrary, {Export("OSIF_Open", &OSIF_Open), Export("OSIF_OpenX", &OSIF_OpenX),
                                                     Export("OSIF_Close", &OSIF_Close),
                                                     Export("OSIF_ReadObjects", &OSIF_ReadObjects),
                                                     Export("OSIF_CodeToString", &OSIF_CodeToString)});
}

std::u16string FerrowFolder(DWORD, DWORD) { return {}; }
std::vector<std::string> FerrowItems(DWORD, DWORD) { return {}; }
std::u16string FerrowAddItem(DWORD, const std::string&, DWORD) { return {}; }
void FerrowClear() {}
void SetFerrowPresent(bool present) { platform::kernel::SetLibraryPresent(kFerrowLibrary, present); }
void SetFerrowTypeSupported(DWORD, bool) {}
void SetFerrowFailure(const std::string&, DWORD) {}
DWORD SENDTO_CovertContact2VcfFile(LPCWSTR) { return 0; }

CBTvCard::CBTvCard() : name_{} {}
CBTvCard::~CBTvCard() = default;
BOOL CBTvCard::Parse(LPCWSTR) { return FALSE; }
int CBTvCard::getName(char* buffer, int capacity) const {
  if (buffer && capacity > 0) buffer[0] = 0;
  return 0;
}

}  // namespace platform::hosts
