// Writing a contact record into the contacts component: the entry found by its ID or made new,
// its properties put one by one, then named, saved (renumbered on collisions) and its ID read.
#include <functional>
#include <mutex>
#include <random>
#include <string>

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/contact_item.h"
#include "application/library/quillet/outlook_express_contact.h"
#include "platform/base/calendar.h"
#include "platform/com/bstr.h"
#include "platform/com/class_objects.h"

namespace quillet {

namespace {

using platform::com::Bstr;

// A contact written step by step: each put on its own, a failure skipping only its own value,
// and E_ABORT giving up the whole write.
class GuardedPuts {
 public:
  // The pointer is borrowed without a reference of its own, so the caller's reference must outlive
  // this object, as the ComRef in WriteItem does.
  explicit GuardedPuts(IContactEntry* contact) : contact_(contact) {}

  bool aborted() const { return aborted_; }

  // Exceptions from put end here. Once E_ABORT has been seen, every later call returns before
  // touching the component.
  void Run(const std::function<void()>& put) {
    if (aborted_) return;
    try {
      put();
    } catch (const ComError& error) {
      // Cannot reset an earlier abort, because Run returns at its top once aborted_ is true.
      aborted_ = error.hr == E_ABORT;
    } catch (...) {
    }
  }
  // Takes the setter as a member pointer, so one body serves all string setters. The temporary
  // Bstr lives until the end of the full expression, which covers the call.
  void Named(HRESULT (IContactEntry::*put)(BSTR), const WString& value) {
    Run([&] { CheckCom((contact_->*put)(Bstr(value).get()), IID_IContactEntry); });
  }
  void Tagged(ULONG tag, const WString& value) {
    Run([&] { CheckCom(contact_->SetTextProperty(tag, Bstr(value).get()), IID_IContactEntry); });
  }
  // Year, month and day of a record date at midnight; nothing for a date that does not convert
  // back to itself or is day 0.
  void Date(ULONG tag, const SYSTEMTIME& day) {
    // The two returns leave the lambda without a put, so on an existing entry a skipped date
    // leaves the earlier one in place. A day such as 31 February either fails to convert or comes
    // back as another day, and both cases are dropped.
    Run([&] {
      SYSTEMTIME midnight{};
      midnight.wYear = day.wYear;
      midnight.wMonth = day.wMonth;
      midnight.wDay = day.wDay;
      DATE date = 0;
      // Value 0.0 is 30 December 1899, the zero point of Automation dates, and is treated as no
      // date.
      if (!SystemTimeToVariantTime(&midnight, &date) || date == 0.0) return;
      SYSTEMTIME back{};
      if (!VariantTimeToSystemTime(date, &back) || back.wYear != day.wYear || back.wMonth != day.wMonth ||
          back.wDay != day.wDay || back.wHour != 0 || back.wMinute != 0 || back.wSecond != 0)
        return;
      CheckCom(contact_->SetDateProperty(tag, date), IID_IContactEntry);
    });
  }

 private:
  IContactEntry* contact_;
  bool aborted_ = false;
};

// A web page as written: "http://" in front of a text that names no scheme (RFC 3986: a letter,
// then letters, digits, "+", "-" or ".", then ":").
WString WebPage(const WString& page) {
  // i ends on the first character that cannot belong to a scheme. "mailto:me" stops at 6 on ":"
  // and stays as it is; "home/page" stops at 4 on "/" and gets the prefix. A text that does not
  // start with a letter leaves i at 0, which also means no scheme.
  std::size_t i = 0;
  const auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (!page.empty() && letter(page[0]))
    for (i = 1; i < page.size() && (letter(page[i]) || (page[i] >= u'0' && page[i] <= u'9') || page[i] == u'+' ||
                                    page[i] == u'-' || page[i] == u'.');
         ++i) {
    }
  const bool scheme = i > 0 && i < page.size() && page[i] == u':';
  return page.empty() || scheme ? page : u"http://" + page;
}

// The record's properties in the component's order. Values that the vCard reader never fills
// (e-mail 2 and 3, second home and business phones, callback, assistant's, radio, telex and
// TTY/TDD numbers) are not written, so a contact changed on the phone keeps those set on the PC.
void PutContactFields(GuardedPuts& put, IContactEntry* contact, const ContactItem& c) {
  // Empty strings are put as well, so a field emptied in the record is also emptied in an existing
  // entry.
  put.Named(&IContactEntry::put_Name, c.FileAs);
  put.Named(&IContactEntry::put_Company, c.CompanyName);
  put.Named(&IContactEntry::put_HomeCity, c.HomeParts.City);
  put.Named(&IContactEntry::put_HomeCountry, c.HomeParts.Country);
  put.Named(&IContactEntry::put_HomePostalCode, c.HomeParts.PostalCode);
  put.Named(&IContactEntry::put_HomeState, c.HomeParts.State);
  put.Named(&IContactEntry::put_HomeStreet, c.HomeParts.Street);
  put.Named(&IContactEntry::put_BusinessCity, c.BusinessParts.City);
  put.Named(&IContactEntry::put_BusinessCountry, c.BusinessParts.Country);
  put.Named(&IContactEntry::put_BusinessPostalCode, c.BusinessParts.PostalCode);
  put.Named(&IContactEntry::put_BusinessState, c.BusinessParts.State);
  put.Named(&IContactEntry::put_BusinessStreet, c.BusinessParts.Street);
  put.Tagged(PR_OTHER_ADDRESS_CITY, c.OtherParts.City);
  put.Tagged(PR_OTHER_ADDRESS_COUNTRY, c.OtherParts.Country);
  put.Tagged(PR_OTHER_ADDRESS_POSTAL_CODE, c.OtherParts.PostalCode);
  put.Tagged(PR_OTHER_ADDRESS_STATE_OR_PROVINCE, c.OtherParts.State);
  put.Tagged(PR_OTHER_ADDRESS_STREET, c.OtherParts.Street);
  put.Tagged(PR_ASSISTANT, c.AssistantName);
  put.Named(&IContactEntry::put_Department, c.Department);
  put.Named(&IContactEntry::put_Email1, c.Email1Address);
  put.Named(&IContactEntry::put_PersonalWebPage, WebPage(c.PersonalHomePage));
  put.Tagged(PR_MANAGER_NAME, c.ManagerName);
  put.Named(&IContactEntry::put_GivenName, c.FirstName);
  put.Named(&IContactEntry::put_MiddleName, c.MiddleName);
  put.Named(&IContactEntry::put_FamilyName, c.LastName);
  put.Tagged(PR_OFFICE_LOCATION, c.OfficeLocation);
  put.Named(&IContactEntry::put_HomePhone, c.HomeTelephoneNumber);
  put.Named(&IContactEntry::put_BusinessPhone, c.BusinessTelephoneNumber);
  // Unlike its neighbours this number is skipped when empty, so that an empty one leaves the
  // property untouched.
  if (!c.CompanyMainTelephoneNumber.empty()) put.Tagged(PR_BUSINESS_TELEPHONE_NUMBER, c.CompanyMainTelephoneNumber);
  put.Tagged(PR_CAR_TELEPHONE_NUMBER, c.CarTelephoneNumber);
  put.Named(&IContactEntry::put_MobilePhone, c.MobileTelephoneNumber);
  put.Tagged(PR_ISDN_NUMBER, c.ISDNNumber);
  put.Tagged(PR_OTHER_TELEPHONE_NUMBER, c.OtherTelephoneNumber);
  put.Tagged(PR_PRIMARY_TELEPHONE_NUMBER, c.PrimaryTelephoneNumber);
  put.Tagged(PR_PAGER_TELEPHONE_NUMBER, c.PagerNumber);
  put.Tagged(PR_BUSINESS_FAX_NUMBER, c.BusinessFaxNumber);
  put.Tagged(PR_HOME_FAX_NUMBER, c.HomeFaxNumber);
  put.Tagged(PR_SPOUSE_NAME, c.Spouse);
  put.Named(&IContactEntry::put_Prefix, c.Title);
  put.Named(&IContactEntry::put_JobTitle, c.JobTitle);
  put.Named(&IContactEntry::put_BusinessWebPage, WebPage(c.BusinessHomePage));
  put.Named(&IContactEntry::put_Notes, c.Body);
  put.Tagged(PR_NICKNAME, c.NickName);
  put.Tagged(PR_PROFESSION, c.Profession);
  // The match is exact and in capitals: "MALE" gives 2, "FEMALE" gives 1, and anything else, the
  // empty text included, writes 0 over the earlier value.
  put.Run([&] {
    const LONG gender = c.Gender == u"MALE" ? 2 : c.Gender == u"FEMALE" ? 1 : 0;
    CheckCom(contact->SetNumberProperty(PR_GENDER, gender), IID_IContactEntry);
  });
  put.Date(PR_WEDDING_ANNIVERSARY, c.Anniversary);
  put.Date(PR_BIRTHDAY, c.Birthday);
}

}  // namespace

// Replaces the number in the name's first pair of brackets or adds one at the end. With 17 drawn,
// "Ann(5)" becomes "Ann(17)" and "Ann(home)" becomes "Ann(home)(17)"; "Ann()" has nothing between
// its brackets and becomes "Ann()(0)", without the drawn number.
WString RenumberedName(std::u16string_view name, int drawn) {
  const auto open = name.find(u'(');
  const auto close = name.find(u')');
  const long long from = open == std::u16string_view::npos ? -1 : static_cast<long long>(open);
  const long long to = close == std::u16string_view::npos ? -1 : static_cast<long long>(close);
  const WString inner = WstrMid(name, from + 1, to - from - 1);
  WString renamed(name);
  if (inner.empty()) return renamed + u"(0)";
  const WString number = Ascii("(" + std::to_string(drawn) + ")");
  // Turning the inner text into a number and back shows whether it is a plain number: "05" comes
  // back as "5", differs, and so gets a new number added behind it.
  const WString old = Ascii("(" + std::to_string(WstrToInt(inner)) + ")");
  if (u"(" + inner + u")" != old) return renamed + number;
  ReplaceAll(renamed, old, number);
  return renamed;
}

// Gives 0 to 2047. The generator is shared by all callers and changes with each draw, hence the
// lock around it.
int DrawNameNumber() {
  static std::mutex mutex;
  static std::minstd_rand generator{std::random_device{}()};
  const std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int>(generator() % 2048);
}

// Either sign is enough, so a collision reported under another HRESULT is still recognised by its
// description.
bool IsCollision(const ComError& error) {
  return error.hr == kContactCollision || error.description == kContactCollisionDescription;
}

// Returns the saved entry's ID, or an empty string when the write is given up. A null or empty id
// asks for a new entry; an id that no entry has is handed back unchanged with nothing written.
WString OutlookExpressContact::WriteItem(void* record, int*, const char* id) {
  auto& contact = *static_cast<ContactItem*>(record);
  const WString wanted = id ? NarrowToWide(id) : WString();
  const ComRef<IContactList> list = Items();
  ComRef<IContactListAdd> add;
  // A list without the add interface is accepted here because changing an existing entry does not
  // need it; only the branch for a new entry throws when add is empty.
  if (const HRESULT hr = list->QueryInterface(IID_IContactListAdd, add.OutVoid()); hr != E_NOINTERFACE)
    CheckCom(hr, IID_IContactList);
  ComRef<IContactEntry> entry;
  if (wanted.empty()) {
    if (!add) throw ComError{E_POINTER, IID_IContactListAdd, {}};
    CheckCom(add->Add(entry.Out()), IID_IContactListAdd);
    if (!entry) return {};
  } else {
    entry = FindEntry(list.get(), wanted);
    if (!entry) return wanted;
  }
  GuardedPuts put(entry.get());
  PutContactFields(put, entry.get(), contact);
  // After an abort some properties may already have been put, but SaveEntry is not reached.
  if (put.aborted()) return {};
  return SaveEntry(contact, entry.get());
}

// A linear search that reads the ID of each entry until one matches, so its cost grows with the
// list. Positions start at 1, and an empty reference means no match.
ComRef<IContactEntry> OutlookExpressContact::FindEntry(IContactList* list, const WString& id) {
  LONG count = 0;
  CheckCom(list->get_Count(&count), IID_IContactList);
  for (std::uint32_t position = 1; position <= static_cast<std::uint32_t>(count); ++position) {
    ComRef<IContactEntry> contact = ContactAt(list, position);
    if (ReadEntryId(QueryContactObject(contact.get())) == id) return contact;
  }
  return {};
}

WString OutlookExpressContact::SaveEntry(ContactItem& record, IContactEntry* entry) {
  // Each round names the entry, saves it and leaves the loop on success. A collision changes
  // record.FileAs, and the next round puts that new name before saving again. attempt starts at 0,
  // so the last permitted try ends in the return below instead of another renumbering.
  for (int attempt = 0;; ++attempt) {
    try {
      // "Ann" and "Lee" give "Ann , Lee". With both names empty FileAs stays empty, and the entry
      // is not named here.
      if (record.FileAs.empty() && (!record.FirstName.empty() || !record.LastName.empty()))
        record.FileAs = record.FirstName + u" , " + record.LastName;
      if (!record.FileAs.empty()) {
        try {
          if (!entry) throw ComError{E_POINTER, IID_IContactEntry, {}};
          CheckCom(entry->put_Name(Bstr(record.FileAs).get()), IID_IContactObject);
        } catch (const ComError& error) {
          // Only an abort stops the save. After any other failure to set the name, the save goes
          // on with the name the entry already has.
          if (error.hr == E_ABORT) throw;
        } catch (...) {
        }
      }
      if (!root_) throw ComError{E_POINTER, IID_IContactRoot, {}};
      ComRef<IContactFolder> folder;
      CheckCom(root_->get_AddressBook(folder.Out()), IID_IContactRoot);
      if (!folder) throw ComError{E_POINTER, IID_IContactFolder, {}};
      CheckCom(folder->Save(), IID_IContactFolder);
      const ComRef<IContactObject> item(QueryContactObject(entry));
      if (!item) throw ComError{E_POINTER, IID_IContactObject, {}};
      CheckCom(item->Save(), IID_IContactObject);
      // Reached only when both saves went through, so a failed attempt keeps the present root.
      RenewRoot();
      break;
    } catch (const ComError& error) {
      // A save refused for another reason, or still colliding after the last try, stores nothing.
      if (!IsCollision(error) || attempt + 1 >= kContactSaveAttempts) return {};
      // The caller's record is changed too, so after a successful retry its FileAs holds the
      // renumbered name.
      record.FileAs = RenumberedName(record.FileAs, DrawNameNumber());
    }
  }
  record.EntryID = ReadEntryId(QueryContactObject(entry));
  return record.EntryID;
}

// The new root and folder are first held in locals and moved in together, so a failure halfway
// leaves the old pair in use. The result of CoCreateInstance needs no check of its own, as a
// failure leaves root empty.
void OutlookExpressContact::RenewRoot() {
  ComRef<IContactRoot> root;
  CoCreateInstance(CLSID_ContactsComponent, nullptr, CLSCTX_SERVER, IID_IContactRoot, root.OutVoid());
  if (!root) return;
  ComRef<IContactFolder> folder;
  if (FAILED(root->get_AddressBook(folder.Out())) || !folder) return;
  root_ = std::move(root);
  folder_ = std::move(folder);
}

}  // namespace quillet
