// The contacts component's library, "contacts.dll": the in-process server of
// CLSID_ContactsComponent (contacts_api.h) over the address book on disk (contact_folder.h). Here
// the component reads and deletes; its writes (put_, Add, Save) answer E_NOTIMPL. The class is
// registered on machines set up with the mail program (mail_store_library.h). Faults, for tests
// also from other processes, as values under HKLM "Software\Platform\Hosts", read on each call:
//   "ContactsAbsent"        DWORD, not 0: the class gives no object (CLASS_E_CLASSNOTAVAILABLE)
//   "ContactsFailingCall"   REG_SZ: a method ("get_AddressBook", "get_Items", "get_Count", "Item",
//                           "get_EntryID", "get_Name", a named getter such as "get_HomeCity",
//                           "get_CreationTime", "GetDateProperty", "GetTextProperty",
//                           "GetShortProperty", "Delete") that fails ...
//   "ContactsFailingResult" DWORD: ... with this HRESULT (E_FAIL when absent)
#pragma once

#include <string>

namespace platform::hosts {

inline constexpr char kContactsLibraryName[] = "contacts.dll";

// Registers the library with this process's loader (present, not loaded).
void RegisterContactsLibrary();
// HKCR\CLSID\{9E1DFDCF-...-82D6F47BD7A8}\InprocServer32 names the library, which is registered.
void SetUpContactsComponent();

struct ContactsFaults {
  bool absent = false;
  std::string failingCall;
  long failingResult = 0;
};
void WriteContactsFaults(const ContactsFaults& faults);

}  // namespace platform::hosts
