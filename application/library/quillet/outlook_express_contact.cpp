#include "application/library/quillet/outlook_express_contact.h"

#include <functional>
#include <memory>

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/com_error.h"
#include "application/library/quillet/contact_item.h"
#include "application/library/quillet/local_time.h"
#include "application/library/quillet/message_text.h"
#include "application/library/quillet/sync_folders.h"
#include "application/library/quillet/vcard.h"
#include "platform/base/calendar.h"
#include "platform/com/bstr.h"
#include "platform/com/class_objects.h"
#include "platform/com/variant.h"

namespace quillet {

namespace {

constexpr std::size_t kEntryIdBytes = 200;

// Takes over a BSTR that a call gave.
WString TakeText(BSTR text) {
  WString value = text ? WString(reinterpret_cast<const char16_t*>(text), SysStringLen(text)) : WString();
  SysFreeString(text);
  return value;
}

// A contact read step by step: each read on its own, a failure skipping only its own value, and
// E_ABORT ending the whole read.
class GuardedReads {
 public:
  explicit GuardedReads(IContactEntry* contact) : contact_(contact) {}

  bool aborted() const { return aborted_; }

  void Run(const std::function<void()>& read) {
    if (aborted_) return;
    try {
      read();
    } catch (const ComError& error) {
      aborted_ = error.hr == E_ABORT;
    } catch (...) {
    }
  }
  void Named(HRESULT (IContactEntry::*get)(BSTR*), std::initializer_list<WString*> fields) {
    Run([&] {
      BSTR text = nullptr;
      CheckCom((Contact()->*get)(&text), IID_IContactEntry);
      const WString value = TakeText(text);
      if (text)
        for (WString* field : fields) *field = value;
    });
  }
  void Tagged(ULONG tag, WString& field) {
    Run([&] {
      BSTR text = nullptr;
      CheckCom(Contact()->GetTextProperty(tag, &text), IID_IContactEntry);
      if (text) field = TakeText(text);
    });
  }
  void Date(ULONG tag, SYSTEMTIME& field) {
    Run([&] {
      DATE date = 0;
      CheckCom(Contact()->GetDateProperty(tag, &date), IID_IContactEntry);
      if (date == 0.0) return;
      SYSTEMTIME converted{};
      const bool ok = VariantTimeToSystemTime(date, &converted) != 0;
      field.wYear = ok ? converted.wYear : 0xFFFF;
      field.wMonth = ok ? converted.wMonth : 0xFFFF;
      field.wDay = ok ? converted.wDay : 0xFFFF;
    });
  }
  void Time(HRESULT (IContactEntry::*get)(DATE*), double& field) {
    Run([&] {
      DATE date = 0;
      CheckCom((Contact()->*get)(&date), IID_IContactEntry);
      field = date;
    });
  }

 private:
  IContactEntry* Contact() const {
    if (!contact_) throw ComError{E_POINTER, IID_IContactEntry};
    return contact_;
  }

  IContactEntry* contact_;
  bool aborted_ = false;
};

void ReadContactFields(GuardedReads& read, IContactEntry* contact, ContactItem& c) {
  read.Date(PR_WEDDING_ANNIVERSARY, c.Anniversary);
  read.Tagged(PR_ASSISTANT, c.AssistantName);
  read.Tagged(PR_ASSISTANT_TELEPHONE_NUMBER, c.AssistantTelephoneNumber);
  read.Date(PR_BIRTHDAY, c.Birthday);
  read.Run([&] {
    if (!contact) throw ComError{E_POINTER, IID_IContactObject};
    BSTR text = nullptr;
    CheckCom(contact->get_Name(&text), IID_IContactObject);
    if (text) c.FileAs = TakeText(text);
  });
  if (read.aborted()) return;
  c.BusinessParts.Kind = 1;
  read.Named(&IContactEntry::get_BusinessCity, {&c.BusinessParts.City});
  read.Named(&IContactEntry::get_BusinessCountry, {&c.BusinessParts.Country});
  read.Named(&IContactEntry::get_BusinessPostalCode, {&c.BusinessParts.PostalCode});
  read.Named(&IContactEntry::get_BusinessState, {&c.BusinessParts.State});
  read.Named(&IContactEntry::get_BusinessStreet, {&c.BusinessParts.Street});
  if (read.aborted()) return;
  c.HomeParts.Kind = 0;
  read.Named(&IContactEntry::get_HomeCity, {&c.HomeParts.City});
  read.Named(&IContactEntry::get_HomeCountry, {&c.HomeParts.Country});
  read.Named(&IContactEntry::get_HomePostalCode, {&c.HomeParts.PostalCode});
  read.Named(&IContactEntry::get_HomeState, {&c.HomeParts.State});
  read.Named(&IContactEntry::get_HomeStreet, {&c.HomeParts.Street});
  if (read.aborted()) return;
  c.OtherParts.Kind = 2;
  read.Tagged(PR_OTHER_ADDRESS_CITY, c.OtherParts.City);
  read.Tagged(PR_OTHER_ADDRESS_COUNTRY, c.OtherParts.Country);
  read.Tagged(PR_OTHER_ADDRESS_POSTAL_CODE, c.OtherParts.PostalCode);
  read.Tagged(PR_OTHER_ADDRESS_STATE_OR_PROVINCE, c.OtherParts.State);
  read.Tagged(PR_OTHER_ADDRESS_STREET, c.OtherParts.Street);
  read.Named(&IContactEntry::get_BusinessPhone, {&c.BusinessTelephoneNumber});
  read.Tagged(PR_BUSINESS2_TELEPHONE_NUMBER, c.Business2TelephoneNumber);
  read.Tagged(PR_CALLBACK_TELEPHONE_NUMBER, c.CallbackTelephoneNumber);
  read.Tagged(PR_CAR_TELEPHONE_NUMBER, c.CarTelephoneNumber);
  read.Named(&IContactEntry::get_Company, {&c.CompanyName});
  read.Named(&IContactEntry::get_Department, {&c.Department});
  read.Named(&IContactEntry::get_FullName, {&c.FullNameAndCompany});
  read.Tagged(PR_DISPLAY_NAME_PREFIX, c.LastNameAndFirstName);
  read.Named(&IContactEntry::get_Email1, {&c.Email1Address});
  read.Named(&IContactEntry::get_Email2, {&c.Email2Address});
  read.Named(&IContactEntry::get_Email3, {&c.Email3Address});
  read.Named(&IContactEntry::get_Email1, {&c.Email1DisplayName});
  read.Named(&IContactEntry::get_Email2, {&c.Email2DisplayName});
  read.Named(&IContactEntry::get_Email3, {&c.Email3DisplayName});
  read.Tagged(PR_GIVEN_NAME, c.FirstName);
  read.Named(&IContactEntry::get_PersonalWebPage, {&c.PersonalHomePage});
  read.Named(&IContactEntry::get_HomePhone, {&c.HomeTelephoneNumber});
  read.Tagged(PR_HOME2_TELEPHONE_NUMBER, c.Home2TelephoneNumber);
  read.Tagged(PR_ISDN_NUMBER, c.ISDNNumber);
  read.Named(&IContactEntry::get_FamilyName, {&c.LastName});
  read.Tagged(PR_MANAGER_NAME, c.ManagerName);
  read.Named(&IContactEntry::get_MiddleName, {&c.MiddleName});
  read.Named(&IContactEntry::get_MobilePhone, {&c.MobileTelephoneNumber});
  read.Tagged(PR_NICKNAME, c.NickName);
  read.Tagged(PR_OFFICE_LOCATION, c.OfficeLocation);
  read.Named(&IContactEntry::get_BusinessPhone, {&c.CompanyMainTelephoneNumber});
  read.Tagged(PR_OTHER_TELEPHONE_NUMBER, c.OtherTelephoneNumber);
  read.Named(&IContactEntry::get_Pager, {&c.PagerNumber});
  read.Tagged(PR_PRIMARY_TELEPHONE_NUMBER, c.PrimaryTelephoneNumber);
  read.Tagged(PR_RADIO_TELEPHONE_NUMBER, c.RadioTelephoneNumber);
  read.Tagged(PR_SPOUSE_NAME, c.Spouse);
  read.Tagged(PR_TELEX_NUMBER, c.TelexNumber);
  read.Named(&IContactEntry::get_Prefix, {&c.Title});
  read.Tagged(PR_TTYTDD_PHONE_NUMBER, c.TTYTDDTelephoneNumber);
  read.Tagged(PR_LANGUAGE, c.Language);
  read.Named(&IContactEntry::get_JobTitle, {&c.JobTitle});
  read.Named(&IContactEntry::get_BusinessFax, {&c.BusinessFaxNumber});
  read.Named(&IContactEntry::get_HomeFax, {&c.HomeFaxNumber});
  read.Named(&IContactEntry::get_BusinessWebPage, {&c.BusinessHomePage});
  read.Named(&IContactEntry::get_Notes, {&c.Body});
  read.Time(&IContactEntry::get_ModificationTime, c.LastModificationTime);
  read.Time(&IContactEntry::get_CreationTime, c.CreationTime);
  read.Tagged(PR_PROFESSION, c.Profession);
  read.Tagged(PR_SPOUSE_NAME, c.Spouse);
  read.Tagged(PR_ASSISTANT, c.AssistantName);
  read.Tagged(PR_MANAGER_NAME, c.ManagerName);
  read.Tagged(PR_LANGUAGE, c.Language);
  if (read.aborted()) return;
  c.Gender = u"Unspecified";
  read.Run([&] {
    SHORT gender = 0;
    if (!contact) throw ComError{E_POINTER, IID_IContactEntry};
    CheckCom(contact->GetShortProperty(PR_GENDER, &gender), IID_IContactEntry);
    c.Gender = gender == 2 ? u"MALE" : gender == 1 ? u"FEMALE" : u"Unspecified";
  });
}

}  // namespace

WString ReadEntryId(IContactObject* object) {
  const ComRef<IContactObject> owned(object);
  if (!object) throw ComError{E_POINTER, IID_IContactObject};
  BSTR text = nullptr;
  CheckCom(object->get_EntryID(&text), IID_IContactObject);
  WString id = TakeText(text);
  if (NarrowLength(id) <= kEntryIdBytes) return id;
  // The longest prefix of whole characters (a surrogate pair is one) whose narrow form fits.
  std::size_t end = 0;
  for (std::size_t next = 0; next < id.size(); end = next) {
    next = end + ((id[end] >= 0xD800 && id[end] <= 0xDBFF && end + 1 < id.size()) ? 2 : 1);
    if (NarrowLength(std::u16string_view(id).substr(0, next)) > kEntryIdBytes) break;
  }
  if (end == 0) end = (id[0] >= 0xD800 && id[0] <= 0xDBFF && id.size() > 1) ? 2 : 1;
  id.resize(end);
  return id;
}

IContactObject* QueryContactObject(IContactEntry* entry) {
  if (!entry) return nullptr;
  IContactObject* object = nullptr;
  const HRESULT hr = entry->QueryInterface(IID_IContactObject, reinterpret_cast<void**>(&object));
  if (hr == E_NOINTERFACE) return nullptr;
  CheckCom(hr, IID_IContactEntry);
  return object;
}

OutlookExpressContact::OutlookExpressContact() {
  CoCreateInstance(CLSID_ContactsComponent, nullptr, CLSCTX_SERVER, IID_IContactRoot, root_.OutVoid());
  if (!root_) throw ComError{E_POINTER, IID_IContactRoot};
  CheckCom(root_->get_AddressBook(folder_.Out()), IID_IContactRoot);
  snapFile_ = SnapFile(GetSaveFilePrefix() + u"wab.snap");
}

ComRef<IContactList> OutlookExpressContact::Items() {
  if (!folder_) throw ComError{E_POINTER, IID_IContactFolder};
  ComRef<IContactList> list;
  CheckCom(folder_->get_Items(list.Out()), IID_IContactFolder);
  if (!list) throw ComError{E_POINTER, IID_IContactList};
  return list;
}

ComRef<IContactEntry> OutlookExpressContact::ContactAt(IContactList* list, std::uint32_t position) {
  VARIANT index{};
  index.vt = VT_UINT;
  index.uintVal = position;
  ComRef<IContactEntry> contact;
  const HRESULT hr = list->Item(index, contact.Out());
  VariantClear(&index);
  CheckCom(hr, IID_IContactList);
  return contact;
}

int OutlookExpressContact::GetCount() {
  LONG count = 0;
  CheckCom(Items()->get_Count(&count), IID_IContactList);
  return static_cast<int>(count);
}

WString OutlookExpressContact::ReadItem(int index, void** record) {
  auto* item = new ContactItem();
  *record = item;
  const ComRef<IContactList> list = Items();
  LONG count = 0;
  CheckCom(list->get_Count(&count), IID_IContactList);
  if (count < 1) return {};
  const ComRef<IContactEntry> contact = ContactAt(list.get(), static_cast<std::uint32_t>(index) + 1);

  GuardedReads read(contact.get());
  read.Run([&] { item->EntryID = ReadEntryId(QueryContactObject(contact.get())); });
  ReadContactFields(read, contact.get(), *item);
  if (read.aborted()) return {};
  if (item->FirstName.empty() && item->MiddleName.empty() && item->LastName.empty() && item->Title.empty() &&
      item->Suffix.empty() && !item->FileAs.empty())
    item->FirstName = item->FileAs;
  try {
    item->EntryID = ReadEntryId(QueryContactObject(contact.get()));
  } catch (const ComError& error) {
    if (error.hr == E_ABORT) return {};
  }
  return item->EntryID;
}

ItemSnap OutlookExpressContact::SnapAt(std::uint32_t position) {
  ItemSnap snap{};
  const ComRef<IContactList> list = Items();
  LONG count = 0;
  CheckCom(list->get_Count(&count), IID_IContactList);
  if (position < 1 || position > static_cast<std::uint32_t>(count)) return snap;
  const ComRef<IContactEntry> contact = ContactAt(list.get(), position);
  IdToField(WideToNarrow(ReadEntryId(QueryContactObject(contact.get()))), snap.itemId);
  // Each time read on its own: a failure leaves it 0, E_ABORT ends the walk.
  const auto readTime = [&](HRESULT (IContactEntry::*get)(DATE*)) {
    DATE value = 0;
    try {
      CheckCom((contact.get()->*get)(&value), IID_IContactEntry);
    } catch (const ComError& error) {
      if (error.hr == E_ABORT) throw;
      value = 0;
    } catch (...) {
      value = 0;
    }
    return value;
  };
  const DATE modified = readTime(&IContactEntry::get_ModificationTime);
  const DATE created = readTime(&IContactEntry::get_CreationTime);
  snap.modifiedTime = modified == 0.0 ? 0.0 : GetLocalTimeFromUTCTime(modified);
  snap.createdTime = created == 0.0 ? 0.0 : GetLocalTimeFromUTCTime(created);
  if (snap.createdTime == 0.0) snap.createdTime = snap.modifiedTime;
  return snap;
}

ItemSnap OutlookExpressContact::GetFirstItemSnap() {
  contactCursor_ = 1;
  return SnapAt(contactCursor_);
}

ItemSnap OutlookExpressContact::GetNextItemSnap() { return SnapAt(++contactCursor_); }

HRESULT OutlookExpressContact::DeleteItem(const char* id) {
  const WString wanted = NarrowToWide(id ? id : "");
  const ComRef<IContactList> list = Items();
  LONG count = 0;
  CheckCom(list->get_Count(&count), IID_IContactList);
  for (LONG position = 1; position <= count; ++position) {
    VARIANT index{};
    index.vt = VT_I4;
    index.lVal = position;
    ComRef<IContactEntry> contact;
    CheckCom(list->Item(index, contact.Out()), IID_IContactList);
    if (ReadEntryId(QueryContactObject(contact.get())) != wanted) continue;
    return CheckCom(contact->Delete(), IID_IContactObject);
  }
  return 1;
}

void* OutlookExpressContact::TextToItem(const char* text) {
  auto record = std::make_unique<ContactItem>();
  VCard converter{std::string_view(text ? text : "")};
  converter.TextToRecord(*record);
  return record.release();
}

char* OutlookExpressContact::ItemToText(void* record) {
  if (!record) return nullptr;
  VCard converter;
  converter.RecordToText(*static_cast<ContactItem*>(record));
  return NewItemText(converter.NarrowText());
}

void OutlookExpressContact::FreeItem(void* record) { delete static_cast<ContactItem*>(record); }
void OutlookExpressContact::FreeText(char* text) { FreeItemText(text); }

}  // namespace quillet
