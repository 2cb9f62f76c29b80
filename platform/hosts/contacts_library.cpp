/*
 * Serves the address book as an in-process COM library: the class factory makes a ContactRoot,
 * which opens the folder and gives an AddressBook, which gives a ContactList, which gives a
 * ContactEntry for one document. Book, list and entries share one ContactFolder by shared_ptr, so
 * it lives as long as the last of them. A list keeps the paths it found when made and an entry its
 * own parsed document, so puts stay in memory until Save. Fault settings can make chosen methods
 * fail on purpose. SetUpContactsComponent must run before COM can find the class through the
 * registry.
 */
#include "platform/hosts/contacts_library.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/guid.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/class_factory.h"
#include "platform/com/com_errors.h"
#include "platform/com/error_info.h"
#include "platform/hosts/contact_folder.h"
#include "platform/hosts/contacts_api.h"
#include "platform/hosts/fault_settings.h"
#include "platform/kernel/libraries.h"
#include "platform/registry/registry.h"

namespace platform::hosts {

namespace {

using platform::com::CreateObject;
using platform::com::ModuleLocking;
using platform::com::ObjectRoot;
using namespace platform::hosts::contacts;

// The number of live component objects, which ContactsDllCanUnloadNow reads. It is atomic because
// objects may be made and released on different threads.
std::atomic<long> gContactObjects{0};

// Held as a member by each of the component's four classes, so an object counts from construction
// to destruction, even when its construction fails later on. Copying is off because a copy would
// lower the count without having raised it.
struct ContactObjectCount {
  ContactObjectCount() { ++gContactObjects; }
  ~ContactObjectCount() { --gContactObjects; }
  ContactObjectCount(const ContactObjectCount&) = delete;
  ContactObjectCount& operator=(const ContactObjectCount&) = delete;
};

// The failure a test has set for one method, or S_OK to go on. With "Save" as the failing call and
// no result set, Save answers E_FAIL and the other methods work. The name is compared exactly, and
// it carries no class: "get_EntryID" means the method of ContactEntry, as AddressBook does not
// ask.
HRESULT InjectedContactsFailure(const char* method) {
  const std::string call = ReadFaultText("ContactsFailingCall");
  if (call.empty() || call != method) return S_OK;
  // The setting is stored as an unsigned DWORD, and the cast gives back the same bits as an
  // HRESULT. A stored 0 equals S_OK, so the method then runs as usual.
  return static_cast<HRESULT>(ReadFaultDword("ContactsFailingResult").value_or(static_cast<DWORD>(E_FAIL)));
}

// The documents hold UTF-8 while COM passes UTF-16; this and GiveText convert at that border.
std::string TakeText(BSTR text) {
  return platform::text::Utf16ToUtf8(std::u16string(platform::com::BstrView(text)));
}

// A display name as the collision check compares it: letters of ASCII and Latin-1 without case.
std::u16string FoldedName(const std::string& utf8) {
  // Converted first because a Latin-1 letter is two bytes in UTF-8 but one unit here, so it can be
  // folded in place.
  std::u16string name = platform::text::Utf8ToUtf16(utf8);
  // Capitals lie 0x20 below their small letters in both ranges: "É" 0xC9 becomes "é" 0xE9. 0xD7 is
  // the multiplication sign, not a letter, and stays. Letters beyond Latin-1 are compared as they
  // are.
  for (char16_t& c : name)
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 0x20);
  return name;
}

// The answer of a save refused as a collision, in the form the test controls ask for: the
// HRESULT, the description left as the thread's error information, or both (the default).
HRESULT CollisionAnswer() {
  // An unset or unknown form gives both the description and the collision code. "hresult" leaves
  // out the description, and "description" replaces the code with E_FAIL.
  const std::string form = ReadFaultText("ContactsCollisionForm");
  const bool described = form != "hresult";
  IErrorInfo* info = nullptr;
  if (described) {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      // A local copy, because SetDescription takes a pointer to non-const text.
      std::u16string text = kContactCollisionDescription;
      create->SetGUID(IID_IContactObject);
      create->SetDescription(reinterpret_cast<LPOLESTR>(text.data()));
      create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
      create->Release();
    }
  }
  // Called with null as well, which clears the thread's error information, so a description left
  // by an earlier call is not taken for this one's.
  SetErrorInfo(0, info);
  // SetErrorInfo holds its own reference, so the one from QueryInterface is given up here.
  if (info) info->Release();
  return form == "description" ? E_FAIL : kContactCollision;
}

// Allocates a BSTR that the caller must free. An empty text gives an empty BSTR and not null, so
// null here means out of memory. Callers check the out pointer first, as it is written without a
// test.
HRESULT GiveText(const std::string& utf8, BSTR* out) {
  const std::u16string text = platform::text::Utf8ToUtf16(utf8);
  *out = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

using Folder = std::shared_ptr<ContactFolder>;

// IDispatch of the dual interfaces: the suite calls them through their tables only.
template <class Base>
class Dual : public Base {
 public:
  // Reporting no type information agrees with the other three methods, which answer E_NOTIMPL.
  // Callers that look methods up by name get nowhere.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// An object of an interface built on IContactObject, which it answers for as well.
template <class I>
class ContactObjectRoot : public ObjectRoot<Dual<I>> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IContactObject) {
      *object = static_cast<IContactObject*>(static_cast<I*>(this));
      this->AddRef();
      return S_OK;
    }
    return ObjectRoot<Dual<I>>::QueryInterface(iid, object);
  }
};

// The display name: read and written by get_Name, put_Name and put_FullName, and compared by the
// collision check in Save.
const ContactField kFormattedName{"NameCollection", "Name", "FormattedName", {}, 0};

// The labels select the kind of number, and the index counts from 0 among those, so {"Voice",
// "Business"} with index 1 is the second business phone.
ContactField Phone(std::vector<const char*> labels, int index = 0) {
  return {"PhoneNumberCollection", "PhoneNumber", "Number", std::move(labels), index};
}
// One part of the address with that label; home addresses use "Personal".
ContactField Address(const char* label, const char* field) {
  return {"PhysicalAddressCollection", "PhysicalAddress", field, {label}, 0};
}
ContactField NamePart(const char* field) { return {"NameCollection", "Name", field, {}, 0}; }
ContactField PositionPart(const char* field) { return {"PositionCollection", "Position", field, {}, 0}; }
// A related person, such as an assistant or a spouse, kept as a name under its label.
ContactField Person(const char* label) { return {"PersonCollection", "Person", "FormattedName", {label}, 0}; }

// Where the properties read by MAPI tag lie.
std::optional<ContactField> TextFieldOfTag(ULONG tag) {
  // Several tags lead to the same fields as named properties: PR_GIVEN_NAME and get_GivenName read
  // one place, so a value put by either way is seen by the other. A tag outside this table gives
  // nullopt, which the callers turn into kContactPropertyNotFound.
  switch (tag) {
    case PR_GIVEN_NAME: return NamePart("GivenName");
    case PR_DISPLAY_NAME_PREFIX: return NamePart("Prefix");
    case PR_NICKNAME: return NamePart("NickName");
    case PR_ASSISTANT: return Person("wab:Assistant");
    case PR_MANAGER_NAME: return Person("wab:Manager");
    case PR_SPOUSE_NAME: return Person("wab:Spouse");
    case PR_ASSISTANT_TELEPHONE_NUMBER: return Phone({"wab:Assistant"});
    case PR_BUSINESS_TELEPHONE_NUMBER: return Phone({"Voice", "Business"});
    case PR_BUSINESS2_TELEPHONE_NUMBER: return Phone({"Voice", "Business"}, 1);
    case PR_HOME2_TELEPHONE_NUMBER: return Phone({"Voice", "Personal"}, 1);
    case PR_CALLBACK_TELEPHONE_NUMBER: return Phone({"Callback"});
    case PR_CAR_TELEPHONE_NUMBER: return Phone({"Car"});
    case PR_ISDN_NUMBER: return Phone({"ISDN"});
    case PR_OTHER_TELEPHONE_NUMBER: return Phone({"Other"});
    case PR_PRIMARY_TELEPHONE_NUMBER: return Phone({"Preferred"});
    case PR_RADIO_TELEPHONE_NUMBER: return Phone({"Radio"});
    case PR_TELEX_NUMBER: return Phone({"Telex"});
    case PR_TTYTDD_PHONE_NUMBER: return Phone({"TTY"});
    case PR_PAGER_TELEPHONE_NUMBER: return Phone({"Pager"});
    case PR_BUSINESS_FAX_NUMBER: return Phone({"Fax", "Business"});
    case PR_HOME_FAX_NUMBER: return Phone({"Fax", "Personal"});
    case PR_OFFICE_LOCATION: return PositionPart("Office");
    case PR_PROFESSION: return PositionPart("Profession");
    case PR_OTHER_ADDRESS_CITY: return Address("Other", "Locality");
    case PR_OTHER_ADDRESS_COUNTRY: return Address("Other", "Country");
    case PR_OTHER_ADDRESS_POSTAL_CODE: return Address("Other", "PostalCode");
    case PR_OTHER_ADDRESS_STATE_OR_PROVINCE: return Address("Other", "Region");
    case PR_OTHER_ADDRESS_STREET: return Address("Other", "Street");
    default: return std::nullopt;
  }
}

// Makes the getter and setter of one named property. The quoted method name is what the
// failing-call setting is compared with. A field written with braces must be wrapped in
// parentheses where it is used, or the preprocessor would split it at its commas.
#define CONTACT_TEXT(Name, field)                                                         \
  HRESULT get_##Name(BSTR* value) override { return Text("get_" #Name, field, value); }        \
  HRESULT put_##Name(BSTR value) override { return Put("put_" #Name, field, value); }

// One contact, as its document was when the list handed it out (or a new one, without a file
// and without an entry ID until its first save), with the values put since.
class ContactEntry final : public ContactObjectRoot<IContactEntry> {
 public:
  // The document belongs to this entry alone when it comes from ContactList, so two entries made
  // for the same file do not see each other's puts.
  ContactEntry(Folder folder, std::shared_ptr<ContactDocument> document)
      : folder_(std::move(folder)), document_(std::move(document)) {}


  HRESULT get_EntryID(BSTR* id) override {
    // The injected failure comes before the pointer check here and in the methods below, so a test
    // gets its chosen result whatever the arguments.
    if (const HRESULT hr = InjectedContactsFailure("get_EntryID"); hr != S_OK) return hr;
    if (!id) return E_POINTER;
    // Empty for a contact that has not been saved yet.
    return GiveText(document_->EntryId(), id);
  }
  HRESULT get_Name(BSTR* name) override { return Text("get_Name", kFormattedName, name); }
  HRESULT put_Name(BSTR name) override { return Put("put_Name", kFormattedName, name); }
  // Files the contact: a new one gets its entry ID and file, a listed one replaces its file. A
  // display name that another filed contact has (letters compared without case) is refused as a
  // collision.
  HRESULT Save() override {
    if (const HRESULT hr = InjectedContactsFailure("Save"); hr != S_OK) return hr;
    const std::string id = document_->EntryId();
    // Lets a test have saves refused without preparing a second contact of the same name.
    if (ReadFaultDword("ContactsCollideAlways").value_or(0) != 0) return CollisionAnswer();
    // A contact without a display name is never refused, so several nameless ones can be filed.
    if (const std::string name = document_->Value(kFormattedName).value_or(std::string()); !name.empty()) {
      const std::u16string folded = FoldedName(name);
      // Reads the folder afresh, so contacts filed since the list was made count too. Each save
      // loads the documents one by one until a match is found.
      for (const auto& file : folder_->Files()) {
        const auto other = folder_->Load(file);
        // A file that is gone or unreadable is passed over. The ID test skips the contact's own
        // file, without which saving a listed contact unchanged would collide with itself. A new
        // contact has an empty ID, so it is compared with each filed one: "ANN LEE" is refused
        // when "Ann Lee" exists.
        if (other && other->EntryId() != id && FoldedName(other->Value(kFormattedName).value_or(std::string())) == folded)
          return CollisionAnswer();
      }
    }
    // The empty ID is what marks a new contact, so the document must not be given one before this
    // point.
    return id.empty() ? folder_->Add(*document_, nullptr) : folder_->Replace(id, *document_);
  }
  HRESULT Delete() override {
    if (const HRESULT hr = InjectedContactsFailure("Delete"); hr != S_OK) return hr;
    // Removes the file only; this object keeps its document in memory.
    return folder_->Delete(document_->EntryId());
  }
  HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_Class(LONG* kind) override {
    if (!kind) return E_POINTER;
    *kind = 1;
    return S_OK;
  }

  HRESULT get_FullName(BSTR* value) override {
    if (const HRESULT hr = InjectedContactsFailure("get_FullName"); hr != S_OK) return hr;
    if (!value) return E_POINTER;
    std::string full;
    // Empty parts add no space: "Ann", "" and "Lee" give "Ann Lee". The result follows the parts,
    // so a display name put through put_FullName is read back here only while all three are empty.
    for (const char* part : {"GivenName", "MiddleName", "FamilyName"}) {
      const std::string text = document_->Value(NamePart(part)).value_or(std::string());
      if (!text.empty()) full += (full.empty() ? "" : " ") + text;
    }
    return GiveText(full.empty() ? document_->Value(kFormattedName).value_or(std::string()) : full, value);
  }
  HRESULT put_FullName(BSTR value) override { return Put("put_FullName", kFormattedName, value); }
  CONTACT_TEXT(GivenName, NamePart("GivenName"))
  CONTACT_TEXT(MiddleName, NamePart("MiddleName"))
  CONTACT_TEXT(FamilyName, NamePart("FamilyName"))
  CONTACT_TEXT(Prefix, NamePart("Prefix"))
  CONTACT_TEXT(Notes, (ContactField{nullptr, nullptr, "Notes", {}, 0}))
  CONTACT_TEXT(HomeCity, Address("Personal", "Locality"))
  CONTACT_TEXT(Company, PositionPart("Company"))
  CONTACT_TEXT(HomeCountry, Address("Personal", "Country"))
  CONTACT_TEXT(Suffix, NamePart("Suffix"))
  CONTACT_TEXT(NickName, NamePart("NickName"))
  CONTACT_TEXT(Email1, (ContactField{"EmailAddressCollection", "EmailAddress", "Address", {}, 0}))
  CONTACT_TEXT(Email2, (ContactField{"EmailAddressCollection", "EmailAddress", "Address", {}, 1}))
  CONTACT_TEXT(Email3, (ContactField{"EmailAddressCollection", "EmailAddress", "Address", {}, 2}))
  CONTACT_TEXT(HomeFax, Phone({"Fax", "Personal"}))
  CONTACT_TEXT(HomeStreet, Address("Personal", "Street"))
  CONTACT_TEXT(JobTitle, PositionPart("JobTitle"))
  CONTACT_TEXT(MobilePhone, Phone({"Cellular"}))
  CONTACT_TEXT(Pager, Phone({"Pager"}))
  CONTACT_TEXT(HomePhone, Phone({"Voice", "Personal"}))
  CONTACT_TEXT(HomePostalCode, Address("Personal", "PostalCode"))
  CONTACT_TEXT(HomeState, Address("Personal", "Region"))
  CONTACT_TEXT(PersonalWebPage, (ContactField{"UrlCollection", "Url", "Value", {"Personal"}, 0}))
  CONTACT_TEXT(BusinessStreet, Address("Business", "Street"))
  CONTACT_TEXT(BusinessCity, Address("Business", "Locality"))
  CONTACT_TEXT(BusinessCountry, Address("Business", "Country"))
  CONTACT_TEXT(BusinessFax, Phone({"Fax", "Business"}))
  CONTACT_TEXT(BusinessPhone, Phone({"Voice", "Business"}))
  CONTACT_TEXT(BusinessPostalCode, Address("Business", "PostalCode"))
  CONTACT_TEXT(BusinessState, Address("Business", "Region"))
  CONTACT_TEXT(Department, PositionPart("Department"))
  CONTACT_TEXT(BusinessWebPage, (ContactField{"UrlCollection", "Url", "Value", {"Business"}, 0}))

  HRESULT get_CreationTime(DATE* value) override {
    return Time("get_CreationTime", document_->CreationDate(), value);
  }
  HRESULT get_ModificationTime(DATE* value) override {
    const std::string modified = document_->ModificationDate();
    // A document that has never been modified reports its creation date.
    return Time("get_ModificationTime", modified.empty() ? document_->CreationDate() : modified, value);
  }
  HRESULT GetDateProperty(ULONG tag, DATE* value) override {
    // The label under which the document keeps the date; null marks a tag that is not one of the
    // two dates.
    const char* label = tag == PR_BIRTHDAY ? "wab:Birthday" : tag == PR_WEDDING_ANNIVERSARY ? "wab:Anniversary" : nullptr;
    if (!label) {
      // The known tags have this check made in Time, so the unknown ones need it here.
      if (const HRESULT hr = InjectedContactsFailure("GetDateProperty"); hr != S_OK) return hr;
      return kContactPropertyNotFound;
    }
    const auto text = document_->Value({"DateCollection", "Date", "Value", {label}, 0});
    // A missing date is passed on as empty text, which Time answers as not found when it does not
    // read as a date.
    return Time("GetDateProperty", text.value_or(std::string()), value);
  }
  HRESULT SetDateProperty(ULONG tag, DATE value) override {
    if (const HRESULT hr = InjectedContactsFailure("SetDateProperty"); hr != S_OK) return hr;
    const char* label = tag == PR_BIRTHDAY ? "wab:Birthday" : tag == PR_WEDDING_ANNIVERSARY ? "wab:Anniversary" : nullptr;
    if (!label) return kContactPropertyNotFound;
    SYSTEMTIME day{};
    // Fails for a value outside the range of OLE dates, and the document is then left unchanged.
    if (!VariantTimeToSystemTime(value, &day)) return E_INVALIDARG;
    char text[24];  // room for any 16-bit fields, though a converted date has four, two and two digits
    // Written as a bare day: the OLE date 1.5, noon on 31 December 1899, is stored as
    // "1899-12-31".
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", day.wYear, day.wMonth, day.wDay);
    document_->SetValue({"DateCollection", "Date", "Value", {label}, 0}, text);
    return S_OK;
  }
  HRESULT GetTextProperty(ULONG tag, BSTR* value) override {
    const auto field = TextFieldOfTag(tag);
    if (!field) {
      if (const HRESULT hr = InjectedContactsFailure("GetTextProperty"); hr != S_OK) return hr;
      // Text clears the output for known tags; this does so for an unknown one, so a caller that
      // frees the BSTR after a failure frees null.
      if (value) *value = nullptr;
      return kContactPropertyNotFound;
    }
    // The final true asks for "not found" in place of an empty text when the field is missing.
    return Text("GetTextProperty", *field, value, true);
  }
  HRESULT SetTextProperty(ULONG tag, BSTR value) override {
    const auto field = TextFieldOfTag(tag);
    if (!field) {
      if (const HRESULT hr = InjectedContactsFailure("SetTextProperty"); hr != S_OK) return hr;
      return kContactPropertyNotFound;
    }
    return Put("SetTextProperty", *field, value);
  }
  HRESULT GetShortProperty(ULONG tag, SHORT* value) override {
    if (const HRESULT hr = InjectedContactsFailure("GetShortProperty"); hr != S_OK) return hr;
    if (!value) return E_POINTER;
    if (tag != PR_GENDER) return kContactPropertyNotFound;
    // A contact without the field gives "not found", which differs from a stored "Unspecified",
    // read as 0.
    const auto gender = document_->Value({nullptr, nullptr, "Gender", {}, 0});
    if (!gender) return kContactPropertyNotFound;
    *value = *gender == "Male" ? 2 : *gender == "Female" ? 1 : 0;
    return S_OK;
  }
  HRESULT SetNumberProperty(ULONG tag, LONG value) override {
    if (const HRESULT hr = InjectedContactsFailure("SetNumberProperty"); hr != S_OK) return hr;
    if (tag != PR_GENDER) return kContactPropertyNotFound;
    // The reverse of GetShortProperty for 0, 1 and 2. Other numbers are stored as "Unspecified"
    // and so read back as 0.
    document_->SetValue({nullptr, nullptr, "Gender", {}, 0}, value == 2 ? "Male" : value == 1 ? "Female" : "Unspecified");
    return S_OK;
  }

 private:
  // A named property gives the empty text when the contact lacks it, a tagged one "not found".
  HRESULT Text(const char* method, const ContactField& field, BSTR* value, bool tagged = false) {
    if (const HRESULT hr = InjectedContactsFailure(method); hr != S_OK) return hr;
    if (!value) return E_POINTER;
    *value = nullptr;
    // Value tells a missing field from an empty one, and only the missing one counts as "not
    // found" for a tagged read.
    const auto text = document_->Value(field);
    if (!text && tagged) return kContactPropertyNotFound;
    return GiveText(text.value_or(std::string()), value);
  }
  HRESULT Put(const char* method, const ContactField& field, BSTR value) {
    if (const HRESULT hr = InjectedContactsFailure(method); hr != S_OK) return hr;
    // Changes the document in memory; the file stays as it was until Save.
    document_->SetValue(field, TakeText(value));
    return S_OK;
  }
  HRESULT Time(const char* method, const std::string& text, DATE* value) {
    if (const HRESULT hr = InjectedContactsFailure(method); hr != S_OK) return hr;
    if (!value) return E_POINTER;
    // The text is converted before *value is touched, so a failed read leaves the caller's
    // variable as it was.
    const auto date = ContactTimeToDate(text);
    if (!date) return kContactPropertyNotFound;
    *value = *date;
    return S_OK;
  }

  ContactObjectCount count_;
  Folder folder_;
  std::shared_ptr<ContactDocument> document_;
};

#undef CONTACT_TEXT

// The folder's contacts as they were listed when the list was made.
class ContactList final : public ObjectRoot<Dual<IContactList>, Dual<IContactListAdd>> {
 public:
  // files_ is filled through the member folder_, since the parameter has been moved from by then.
  // This works because folder_ is declared before files_; swapping the two declarations would use
  // the pointer before it is set.
  explicit ContactList(Folder folder) : folder_(std::move(folder)), files_(folder_->Files()) {}

  HRESULT get_Count(LONG* count) override {
    if (const HRESULT hr = InjectedContactsFailure("get_Count"); hr != S_OK) return hr;
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(files_.size());
    return S_OK;
  }
  HRESULT Item(VARIANT index, IContactEntry** contact) override {
    if (const HRESULT hr = InjectedContactsFailure("Item"); hr != S_OK) return hr;
    if (!contact) return E_POINTER;
    *contact = nullptr;
    // Wide enough for both variants: an unsigned 4294967295 stays a large positive number and a
    // signed -1 stays negative, and the range check refuses both.
    long long position = 0;
    if (index.vt == VT_UINT || index.vt == VT_UI4) position = index.ulVal;
    else if (index.vt == VT_I4 || index.vt == VT_INT) position = index.lVal;
    else return DISP_E_TYPEMISMATCH;
    // Positions start at 1, so with three files 1 to 3 are accepted and position 3 takes
    // files_[2].
    if (position < 1 || position > static_cast<long long>(files_.size())) return E_INVALIDARG;
    // Loaded on each call, so the entry shows the file as it is now. One deleted since the listing
    // still has its position and gives E_FAIL.
    std::shared_ptr<ContactDocument> document = folder_->Load(files_[static_cast<std::size_t>(position - 1)]);
    if (!document) return E_FAIL;
    return CreateObject<ContactEntry>(ModuleLocking::PerObject, IID_IContactEntry, reinterpret_cast<void**>(contact),
                                      folder_, std::move(document));
  }
  HRESULT Add(IContactEntry** contact) override {
    if (const HRESULT hr = InjectedContactsFailure("Add"); hr != S_OK) return hr;
    if (!contact) return E_POINTER;
    *contact = nullptr;
    // The new contact is not added to files_, so get_Count stays the same even after it has been
    // saved.
    std::shared_ptr<ContactDocument> document = ContactDocument::MakeEmpty();
    if (!document) return E_OUTOFMEMORY;
    return CreateObject<ContactEntry>(ModuleLocking::PerObject, IID_IContactEntry, reinterpret_cast<void**>(contact),
                                      folder_, std::move(document));
  }

 private:
  ContactObjectCount count_;
  Folder folder_;
  std::vector<std::filesystem::path> files_;
};

// The folder seen as a contact object: it can be read and listed, but not renamed or deleted.
class AddressBook final : public ContactObjectRoot<IContactFolder> {
 public:
  explicit AddressBook(Folder folder) : folder_(std::move(folder)) {}

  HRESULT get_EntryID(BSTR* id) override {
    if (!id) return E_POINTER;
    // The folder's Windows path serves as its ID.
    return GiveText(platform::text::Utf16ToUtf8(folder_->windowsDirectory()), id);
  }
  HRESULT get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    return GiveText("Contacts", name);
  }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  // Succeeds because the folder has no unsaved state of its own; contacts save themselves.
  HRESULT Save() override { return S_OK; }
  HRESULT Delete() override { return E_NOTIMPL; }
  HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_Class(LONG* kind) override {
    if (!kind) return E_POINTER;
    *kind = 0;
    return S_OK;
  }
  HRESULT get_Items(IContactList** items) override {
    if (const HRESULT hr = InjectedContactsFailure("get_Items"); hr != S_OK) return hr;
    if (!items) return E_POINTER;
    // The list reads the file names in its constructor, so this call fixes what it will show.
    return CreateObject<ContactList>(ModuleLocking::PerObject, IID_IContactList, reinterpret_cast<void**>(items),
                                     folder_);
  }

 private:
  ContactObjectCount count_;
  Folder folder_;
};

// The object the class factory makes. It holds no folder itself, so creating it touches no files.
class ContactRoot final : public ObjectRoot<Dual<IContactRoot>> {
 public:
  HRESULT get_Version(BSTR* version) override {
    if (!version) return E_POINTER;
    return GiveText("1.0", version);
  }
  // Has nothing to reread, because each get_AddressBook opens the folder and each get_Items lists
  // it again.
  HRESULT Refresh() override { return S_OK; }
  HRESULT get_AddressBook(IContactFolder** folder) override {
    if (const HRESULT hr = InjectedContactsFailure("get_AddressBook"); hr != S_OK) return hr;
    if (!folder) return E_POINTER;
    *folder = nullptr;
    // Stands as the answer in case Open gives null without setting a result.
    HRESULT hr = E_FAIL;
    std::shared_ptr<ContactFolder> book = ContactFolder::Open(&hr);
    if (!book) return hr;
    // The book takes over this reference and passes it on to its lists and entries, so they stay
    // usable after the root is released.
    return CreateObject<AddressBook>(ModuleLocking::PerObject, IID_IContactFolder, reinterpret_cast<void**>(folder),
                                     std::move(book));
  }

 private:
  ContactObjectCount count_;
};

// Cleared first so that the caller holds null after a failure. A class marked absent by the test
// setting looks the same as an unknown one, and the setting is read on each call.
HRESULT ContactsDllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_ContactsComponent || ReadFaultDword("ContactsAbsent").value_or(0) != 0)
    return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = platform::com::MakeClassObject<platform::com::ClassFactory<ContactRoot>>();
  if (!factory) return E_OUTOFMEMORY;
  // QueryInterface adds the caller's reference and Release drops the local one, so the factory is
  // destroyed here if the requested interface is not supported.
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

// S_OK, meaning the library may go, only while no root, book, list or entry is alive.
HRESULT ContactsDllCanUnloadNow() { return gContactObjects.load() == 0 ? S_OK : S_FALSE; }

}  // namespace

// Makes the two functions available under their standard export names, by which COM looks for them
// in a loaded library.
void RegisterContactsLibrary() {
  using platform::kernel::Export;
  platform::kernel::RegisterLibrary(kContactsLibraryName, {Export("DllGetClassObject", &ContactsDllGetClassObject),
                                                           Export("DllCanUnloadNow", &ContactsDllCanUnloadNow)});
}

// Does both halves of the installation: the registry says which library serves the class, and the
// registration supplies that library.
void SetUpContactsComponent() {
  const std::u16string library = u"C:\\Program Files\\Common Files\\System\\contacts.dll";
  const std::u16string key = u"CLSID\\" + platform::guid::FormatW(CLSID_ContactsComponent) + u"\\InprocServer32";
  // The null name sets the key's default value, where COM looks for the library's path. The size
  // is in bytes and includes the ending zero: 49 characters make (49 + 1) * 2 = 100.
  SHSetValueW(HKEY_CLASSES_ROOT, reinterpret_cast<LPCWSTR>(key.c_str()), nullptr, REG_SZ,
              reinterpret_cast<LPCWSTR>(library.c_str()), static_cast<DWORD>((library.size() + 1) * sizeof(WCHAR)));
  RegisterContactsLibrary();
}

// Stores the settings that the code above reads when its methods are called. nullopt stands for a
// setting that is off, where the readers fall back on their defaults.
void WriteContactsFaults(const ContactsFaults& faults) {
  WriteFaultDword("ContactsAbsent", faults.absent ? std::optional<DWORD>(1) : std::nullopt);
  WriteFaultText("ContactsFailingCall", faults.failingCall);
  // A result is stored only together with a failing call, since it has no meaning alone. The cast
  // keeps the bits, so 0x8004010F comes back as the same HRESULT in InjectedContactsFailure.
  WriteFaultDword("ContactsFailingResult", faults.failingCall.empty()
                                               ? std::nullopt
                                               : std::optional<DWORD>(static_cast<DWORD>(faults.failingResult)));
  WriteFaultText("ContactsCollisionForm", faults.collisionForm);
  WriteFaultDword("ContactsCollideAlways", faults.collideAlways ? std::optional<DWORD>(1) : std::nullopt);
}

}  // namespace platform::hosts
