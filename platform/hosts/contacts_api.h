// The contacts component of the mail programs' address book: its class and six dual interfaces in
// their slot order (slots 0 to 6 are IUnknown's and IDispatch's; a method's comment names its
// slot). Properties that the component keeps under MAPI property tags are read and written by tag.
#pragma once

#include "platform/com/interfaces.h"

// {9E1DFDCF-6AEF-4166-A5D7-82D6F47BD7A8}
inline constexpr CLSID CLSID_ContactsComponent = {0x9E1DFDCF, 0x6AEF, 0x4166, {0xA5, 0xD7, 0x82, 0xD6, 0xF4, 0x7B, 0xD7, 0xA8}};
// {9E1DFDCF-6AEF-4166-A5D7-82D6F47BD7A7}
inline constexpr IID IID_IContactRoot = {0x9E1DFDCF, 0x6AEF, 0x4166, {0xA5, 0xD7, 0x82, 0xD6, 0xF4, 0x7B, 0xD7, 0xA7}};
// {9E1DFDCF-6AEF-4166-A5D7-82D6F47BD7BC}
inline constexpr IID IID_IContactObject = {0x9E1DFDCF, 0x6AEF, 0x4166, {0xA5, 0xD7, 0x82, 0xD6, 0xF4, 0x7B, 0xD7, 0xBC}};
// {9E1DFDCF-6AEF-4166-A5D7-82D6F47BD7BA}
inline constexpr IID IID_IContactFolder = {0x9E1DFDCF, 0x6AEF, 0x4166, {0xA5, 0xD7, 0x82, 0xD6, 0xF4, 0x7B, 0xD7, 0xBA}};
// {9E1DFDCF-6AEF-4166-A5D7-82D6F47BD7AF}
inline constexpr IID IID_IContactList = {0x9E1DFDCF, 0x6AEF, 0x4166, {0xA5, 0xD7, 0x82, 0xD6, 0xF4, 0x7B, 0xD7, 0xAF}};
// {9E1DFDCF-6AEF-4166-A5D7-82D6F47BD7B5}
inline constexpr IID IID_IContactListAdd = {0x9E1DFDCF, 0x6AEF, 0x4166, {0xA5, 0xD7, 0x82, 0xD6, 0xF4, 0x7B, 0xD7, 0xB5}};
// {9E1DFDCF-6AEF-4166-A5D7-82D6F47BD7A9}
inline constexpr IID IID_IContactEntry = {0x9E1DFDCF, 0x6AEF, 0x4166, {0xA5, 0xD7, 0x82, 0xD6, 0xF4, 0x7B, 0xD7, 0xA9}};

// The answer of a read for a property the contact does not have (MAPI_E_NOT_FOUND).
inline constexpr HRESULT kContactPropertyNotFound = static_cast<HRESULT>(0x8004010Fu);
// The component's answer when a save would file a second contact under a name in use.
inline constexpr HRESULT kContactCollision = static_cast<HRESULT>(0x80040604u);
// The description of the error information that such a refused save leaves.
inline constexpr char16_t kContactCollisionDescription[] = u"NKTItem:Save: Collision occurred. The entry already exists.";

// MAPI property tags the component keeps (property id << 16 | type).
inline constexpr ULONG PR_CALLBACK_TELEPHONE_NUMBER = 0x3A02001F;
// The low half of a tag is its type: 0x3A06001F is id 0x3A06 with type 0x001F, Unicode text. Such
// tags belong to GetTextProperty and SetTextProperty.
inline constexpr ULONG PR_GIVEN_NAME = 0x3A06001F;
inline constexpr ULONG PR_BUSINESS_TELEPHONE_NUMBER = 0x3A08001F;
inline constexpr ULONG PR_LANGUAGE = 0x3A0C001F;
inline constexpr ULONG PR_OFFICE_LOCATION = 0x3A19001F;
inline constexpr ULONG PR_PRIMARY_TELEPHONE_NUMBER = 0x3A1A001F;
inline constexpr ULONG PR_BUSINESS2_TELEPHONE_NUMBER = 0x3A1B001F;
inline constexpr ULONG PR_RADIO_TELEPHONE_NUMBER = 0x3A1D001F;
inline constexpr ULONG PR_CAR_TELEPHONE_NUMBER = 0x3A1E001F;
inline constexpr ULONG PR_OTHER_TELEPHONE_NUMBER = 0x3A1F001F;
inline constexpr ULONG PR_PAGER_TELEPHONE_NUMBER = 0x3A21001F;
inline constexpr ULONG PR_BUSINESS_FAX_NUMBER = 0x3A24001F;
inline constexpr ULONG PR_HOME_FAX_NUMBER = 0x3A25001F;
inline constexpr ULONG PR_TELEX_NUMBER = 0x3A2C001F;
inline constexpr ULONG PR_ISDN_NUMBER = 0x3A2D001F;
inline constexpr ULONG PR_ASSISTANT_TELEPHONE_NUMBER = 0x3A2E001F;
inline constexpr ULONG PR_HOME2_TELEPHONE_NUMBER = 0x3A2F001F;
inline constexpr ULONG PR_ASSISTANT = 0x3A30001F;
// Type 0x0040 is a time. This tag and PR_BIRTHDAY are the two that GetDateProperty and
// SetDateProperty accept; others get kContactPropertyNotFound.
inline constexpr ULONG PR_WEDDING_ANNIVERSARY = 0x3A410040;
inline constexpr ULONG PR_BIRTHDAY = 0x3A420040;
inline constexpr ULONG PR_DISPLAY_NAME_PREFIX = 0x3A45001F;
inline constexpr ULONG PR_PROFESSION = 0x3A46001F;
inline constexpr ULONG PR_SPOUSE_NAME = 0x3A48001F;
inline constexpr ULONG PR_TTYTDD_PHONE_NUMBER = 0x3A4B001F;
// Type 0x0002 is a 16-bit integer. It is the one tag GetShortProperty and SetNumberProperty
// accept, with 2 for male, 1 for female and 0 for anything else.
inline constexpr ULONG PR_GENDER = 0x3A4D0002;
inline constexpr ULONG PR_MANAGER_NAME = 0x3A4E001F;
inline constexpr ULONG PR_NICKNAME = 0x3A4F001F;
inline constexpr ULONG PR_OTHER_ADDRESS_CITY = 0x3A5F001F;
inline constexpr ULONG PR_OTHER_ADDRESS_COUNTRY = 0x3A60001F;
inline constexpr ULONG PR_OTHER_ADDRESS_POSTAL_CODE = 0x3A61001F;
inline constexpr ULONG PR_OTHER_ADDRESS_STATE_OR_PROVINCE = 0x3A62001F;
inline constexpr ULONG PR_OTHER_ADDRESS_STREET = 0x3A63001F;

// Declared ahead because the root and the list name pointers to these interfaces before their
// definitions.
struct IContactFolder;
struct IContactEntry;

// The entry point, which leads to the address book folder. Callers bind to the slot numbers, so
// here and in the interfaces below a method may not be moved, inserted or removed without shifting
// those after it.
struct IContactRoot : IDispatch {
  // A static member takes no slot, so the interface's table still starts its own methods at 7.
  static constexpr const IID& kIid = IID_IContactRoot;
  virtual HRESULT get_Version(BSTR* version) = 0;           // 7
  virtual HRESULT Refresh() = 0;                            // 8
  virtual HRESULT get_AddressBook(IContactFolder** folder) = 0;  // 9
};

// What folders and contacts share.
struct IContactObject : IDispatch {
  static constexpr const IID& kIid = IID_IContactObject;
  // These seven methods fill slots 7 to 13 in both derived interfaces, which is why the folder's
  // and the contact's own methods begin at 14.
  virtual HRESULT get_EntryID(BSTR* id) = 0;       // 7
  virtual HRESULT get_Name(BSTR* name) = 0;        // 8
  // Renames a contact in memory until Save; the folder answers E_NOTIMPL.
  virtual HRESULT put_Name(BSTR name) = 0;         // 9
  // Writes a contact to its file and may answer kContactCollision. For the folder it succeeds
  // without doing anything.
  virtual HRESULT Save() = 0;                      // 10
  // Removes a contact's file by its entry ID; the folder answers E_NOTIMPL.
  virtual HRESULT Delete() = 0;                    // 11
  // Both the folder and the contact answer E_NOTIMPL.
  virtual HRESULT get_Parent(IDispatch** parent) = 0;  // 12
  // Tells the two kinds apart: 0 is the folder, 1 a contact.
  virtual HRESULT get_Class(LONG* kind) = 0;       // 13
};

// A fixed listing: both methods work on the files found when the list was made, so contacts saved
// later show up only in a new list.
struct IContactList : IDispatch {
  static constexpr const IID& kIid = IID_IContactList;
  virtual HRESULT get_Count(LONG* count) = 0;                        // 7
  // Positions start at 1 and run to get_Count. The index must be a 32-bit integer variant, signed
  // or unsigned; another type gives DISP_E_TYPEMISMATCH and a position out of range E_INVALIDARG.
  virtual HRESULT Item(VARIANT index, IContactEntry** contact) = 0;  // 8
};

// The address book itself, one folder with no subfolders in its interface.
struct IContactFolder : IContactObject {
  static constexpr const IID& kIid = IID_IContactFolder;
  // Each call makes a new list and so reads the folder's files again.
  virtual HRESULT get_Items(IContactList** items) = 0;  // 14
};

// Implemented by the same object as IContactList but with its own table, so a caller holding the
// list reaches it through QueryInterface.
struct IContactListAdd : IDispatch {
  static constexpr const IID& kIid = IID_IContactListAdd;
  // Gives an empty contact that is in memory only; it gets a file and an entry ID when its Save
  // succeeds.
  virtual HRESULT Add(IContactEntry** contact) = 0;  // 7
};

// The named text properties come as get/put pairs from slot 14 (get) and 15 (put) on.
struct IContactEntry : IContactObject {
  static constexpr const IID& kIid = IID_IContactEntry;
  // Joined from the given, middle and family names; the stored display name is used only when all
  // three are empty.
  virtual HRESULT get_FullName(BSTR* value) = 0;              // 14
  // Stores the display name, the same field as put_Name, and leaves the three name parts as they
  // are.
  virtual HRESULT put_FullName(BSTR value) = 0;
  virtual HRESULT get_GivenName(BSTR* value) = 0;             // 16
  virtual HRESULT put_GivenName(BSTR value) = 0;
  virtual HRESULT get_MiddleName(BSTR* value) = 0;            // 18
  virtual HRESULT put_MiddleName(BSTR value) = 0;
  virtual HRESULT get_FamilyName(BSTR* value) = 0;            // 20
  virtual HRESULT put_FamilyName(BSTR value) = 0;
  virtual HRESULT get_Prefix(BSTR* value) = 0;                // 22
  virtual HRESULT put_Prefix(BSTR value) = 0;
  virtual HRESULT get_Notes(BSTR* value) = 0;                 // 24
  virtual HRESULT put_Notes(BSTR value) = 0;
  virtual HRESULT get_HomeCity(BSTR* value) = 0;              // 26
  virtual HRESULT put_HomeCity(BSTR value) = 0;
  // The order is not by topic: Company sits between HomeCity and HomeCountry. Keep it so, since
  // the slot numbers depend on it.
  virtual HRESULT get_Company(BSTR* value) = 0;               // 28
  virtual HRESULT put_Company(BSTR value) = 0;
  virtual HRESULT get_HomeCountry(BSTR* value) = 0;           // 30
  virtual HRESULT put_HomeCountry(BSTR value) = 0;
  virtual HRESULT get_Suffix(BSTR* value) = 0;                // 32
  virtual HRESULT put_Suffix(BSTR value) = 0;
  virtual HRESULT get_NickName(BSTR* value) = 0;              // 34
  virtual HRESULT put_NickName(BSTR value) = 0;
  // The three mail properties are the first, second and third address of one collection in the
  // document.
  virtual HRESULT get_Email1(BSTR* value) = 0;                // 36
  virtual HRESULT put_Email1(BSTR value) = 0;
  virtual HRESULT get_Email2(BSTR* value) = 0;                // 38
  virtual HRESULT put_Email2(BSTR value) = 0;
  virtual HRESULT get_Email3(BSTR* value) = 0;                // 40
  virtual HRESULT put_Email3(BSTR value) = 0;
  virtual HRESULT get_HomeFax(BSTR* value) = 0;               // 42
  virtual HRESULT put_HomeFax(BSTR value) = 0;
  virtual HRESULT get_HomeStreet(BSTR* value) = 0;            // 44
  virtual HRESULT put_HomeStreet(BSTR value) = 0;
  virtual HRESULT get_JobTitle(BSTR* value) = 0;              // 46
  virtual HRESULT put_JobTitle(BSTR value) = 0;
  virtual HRESULT get_MobilePhone(BSTR* value) = 0;           // 48
  virtual HRESULT put_MobilePhone(BSTR value) = 0;
  virtual HRESULT get_Pager(BSTR* value) = 0;                 // 50
  virtual HRESULT put_Pager(BSTR value) = 0;
  // The first personal voice number; the second is reached by tag, as PR_HOME2_TELEPHONE_NUMBER.
  virtual HRESULT get_HomePhone(BSTR* value) = 0;             // 52
  virtual HRESULT put_HomePhone(BSTR value) = 0;
  virtual HRESULT get_HomePostalCode(BSTR* value) = 0;        // 54
  virtual HRESULT put_HomePostalCode(BSTR value) = 0;
  virtual HRESULT get_HomeState(BSTR* value) = 0;             // 56
  virtual HRESULT put_HomeState(BSTR value) = 0;
  virtual HRESULT get_PersonalWebPage(BSTR* value) = 0;       // 58
  virtual HRESULT put_PersonalWebPage(BSTR value) = 0;
  virtual HRESULT get_BusinessStreet(BSTR* value) = 0;        // 60
  virtual HRESULT put_BusinessStreet(BSTR value) = 0;
  virtual HRESULT get_BusinessCity(BSTR* value) = 0;          // 62
  virtual HRESULT put_BusinessCity(BSTR value) = 0;
  virtual HRESULT get_BusinessCountry(BSTR* value) = 0;       // 64
  virtual HRESULT put_BusinessCountry(BSTR value) = 0;
  virtual HRESULT get_BusinessFax(BSTR* value) = 0;           // 66
  virtual HRESULT put_BusinessFax(BSTR value) = 0;
  // The first business voice number; PR_BUSINESS2_TELEPHONE_NUMBER reaches the second.
  virtual HRESULT get_BusinessPhone(BSTR* value) = 0;         // 68
  virtual HRESULT put_BusinessPhone(BSTR value) = 0;
  virtual HRESULT get_BusinessPostalCode(BSTR* value) = 0;    // 70
  virtual HRESULT put_BusinessPostalCode(BSTR value) = 0;
  virtual HRESULT get_BusinessState(BSTR* value) = 0;         // 72
  virtual HRESULT put_BusinessState(BSTR value) = 0;
  virtual HRESULT get_Department(BSTR* value) = 0;            // 74
  virtual HRESULT put_Department(BSTR value) = 0;
  virtual HRESULT get_BusinessWebPage(BSTR* value) = 0;       // 76
  virtual HRESULT put_BusinessWebPage(BSTR value) = 0;
  // The two times have no put: the folder sets them when an entry is stored.
  virtual HRESULT get_CreationTime(DATE* value) = 0;          // 78
  // Gives the creation time when the document carries no modification date.
  virtual HRESULT get_ModificationTime(DATE* value) = 0;      // 79
  // Answers kContactPropertyNotFound for a date the contact lacks, and then leaves *value
  // unchanged.
  virtual HRESULT GetDateProperty(ULONG tag, DATE* value) = 0;    // 80
  // Keeps the day only; the time part of the value is dropped.
  virtual HRESULT SetDateProperty(ULONG tag, DATE value) = 0;     // 81
  // Unlike the named getters, which give an empty text, this answers kContactPropertyNotFound for
  // a field the contact lacks.
  virtual HRESULT GetTextProperty(ULONG tag, BSTR* value) = 0;    // 82
  virtual HRESULT SetTextProperty(ULONG tag, BSTR value) = 0;     // 83
  virtual HRESULT GetShortProperty(ULONG tag, SHORT* value) = 0;  // 84
  // Takes a LONG although the matching read gives a SHORT; the two types are part of the slots'
  // signatures.
  virtual HRESULT SetNumberProperty(ULONG tag, LONG value) = 0;   // 85
};
