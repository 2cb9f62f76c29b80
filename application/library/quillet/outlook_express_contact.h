// The contact store of Outlook Express and Windows Mail: the address book of the contacts
// component (platform/hosts/contacts_api.h), read contact by contact into contact records. The
// component's failures are raised as ComError; a store whose component cannot be created is not
// made. Writing contacts is not done here yet: WriteItem stores nothing.
#pragma once

#include <cstdint>

#include "application/library/quillet/com_ref.h"
#include "application/library/quillet/item_store.h"
#include "platform/hosts/contacts_api.h"

namespace quillet {

// The entry ID of a contact; takes over the reference it is given. An ID whose narrow form is
// longer than 200 bytes is cut to the longest prefix of whole characters that fits (never empty).
// A null object raises E_POINTER.
WString ReadEntryId(IContactObject* object);
// The contact's IContactObject (a new reference); null for a null contact or E_NOINTERFACE.
IContactObject* QueryContactObject(IContactEntry* entry);

class OutlookExpressContact : public WindowsItemAbs {
 public:
  // Raises ComError when the component or its address book cannot be had.
  OutlookExpressContact();

  // The contact at a position (from 0) of the address book into a new ContactItem; its entry
  // ID, empty when there is no contact or the component aborted the read.
  WString ReadItem(int index, void** record) override;
  WString WriteItem(void* record, int* unused, const char* id) override;
  int GetCount() override;
  HRESULT DeleteItem(const char* id) override;
  void* TextToItem(const char* text) override;
  char* ItemToText(void* record) override;
  ItemSnap GetFirstItemSnap() override;
  ItemSnap GetNextItemSnap() override;
  void FreeItem(void* record) override;
  void FreeText(char* text) override;
  const SnapFile* GetSnapFile() override { return &snapFile_; }

  std::uint32_t contactCursor() const { return contactCursor_; }

 private:
  ComRef<IContactList> Items();
  // The contact at a position from 1; null past the end.
  ComRef<IContactEntry> ContactAt(IContactList* list, std::uint32_t position);
  ItemSnap SnapAt(std::uint32_t position);

  ComRef<IContactRoot> root_;
  ComRef<IContactFolder> folder_;
  SnapFile snapFile_;
  std::uint32_t contactCursor_ = 1;
};

}  // namespace quillet
