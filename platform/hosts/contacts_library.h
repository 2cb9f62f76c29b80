// The contacts component's library, "contacts.dll": the in-process server of
// CLSID_ContactsComponent (contacts_api.h) over the address book on disk (contact_folder.h): it
// lists, reads, creates (IContactListAdd::Add), writes (the put_ methods and the Set*Property
// methods by tag), saves and deletes contacts. A save that would give a second filed contact the
// same display name (letters compared without case) is refused as a collision:
// kContactCollision with kContactCollisionDescription as the thread's error information. The
// class is registered on machines set up with the mail program (mail_store_library.h). Faults,
// for tests also from other processes, as values under HKLM "Software\Platform\Hosts", read on
// each call:
//   "ContactsAbsent"        DWORD, not 0: the class gives no object (CLASS_E_CLASSNOTAVAILABLE)
//   "ContactsFailingCall"   REG_SZ: a method ("get_AddressBook", "get_Items", "get_Count", "Item",
//                           "get_EntryID", "get_Name", a named getter such as "get_HomeCity",
//                           "get_CreationTime", "GetDateProperty", "GetTextProperty",
//                           "GetShortProperty", "Delete", a put such as "put_Company" or
//                           "put_Name", "SetTextProperty", "SetDateProperty", "SetNumberProperty",
//                           "Add", "Save") that fails ...
//   "ContactsFailingResult" DWORD: ... with this HRESULT (E_FAIL when absent)
//   "ContactsCollisionForm" REG_SZ: how a collision is answered: "hresult" (the HRESULT alone, no
//                           error information), "description" (E_FAIL with the description) or
//                           both (any other value)
//   "ContactsCollideAlways" DWORD, not 0: every save is refused as a collision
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
  std::string collisionForm;  // "hresult", "description"; empty for both
  bool collideAlways = false;
};
void WriteContactsFaults(const ContactsFaults& faults);

}  // namespace platform::hosts
