// The contact store of Outlook Express and Windows Mail: the address book of the contacts
// component (platform/hosts/contacts_api.h), read contact by contact into contact records and
// written property by property from them (outlook_express_contact_write.cpp). The component's
// failures are raised as ComError; a store whose component cannot be created is not made.
#pragma once

#include <cstdint>
#include <string_view>

#include "application/library/quillet/com_error.h"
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

struct ContactItem;

// How often a contact's save is tried when the component refuses it as a collision.
inline constexpr int kContactSaveAttempts = 16;
// The display name for the next try after a collision: "(0)" appended to a name without
// parenthesised text; every "(n)" replaced by "(drawn)" when the first parenthesised text is the
// plain number n; otherwise "(drawn)" appended.
WString RenumberedName(std::u16string_view name, int drawn);
// A number from 0 to 2047 from the process's generator, which is seeded once.
int DrawNameNumber();
// Whether a component error is the refusal of a save as a collision (by HRESULT or description).
bool IsCollision(const ComError& error);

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
  IContactRoot* root() const { return root_.get(); }
  IContactFolder* folder() const { return folder_.get(); }

 private:
  ComRef<IContactList> Items();
  // The contact at a position from 1; null past the end.
  ComRef<IContactEntry> ContactAt(IContactList* list, std::uint32_t position);
  ItemSnap SnapAt(std::uint32_t position);
  // The first contact whose entry ID is id; null when none has it.
  ComRef<IContactEntry> FindEntry(IContactList* list, const WString& id);
  // Names and saves a written contact, renumbering its name on collisions; its entry ID, empty
  // when it was not saved.
  WString SaveEntry(ContactItem& record, IContactEntry* entry);
  // A new root object and its address book in place of the old pair, which stays when they
  // cannot be had.
  void RenewRoot();

  ComRef<IContactRoot> root_;
  ComRef<IContactFolder> folder_;
  SnapFile snapFile_;
  std::uint32_t contactCursor_ = 1;
};

}  // namespace quillet
