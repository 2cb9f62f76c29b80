// The contact record: one contact with its names, numbers, addresses and dates. Each field carries
// the Outlook contact property of the same name; the vCard converter and the contact stores read
// and set the fields directly.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"

namespace quillet {

// One postal address of a contact. Kind: 0 home, 1 business, 2 other (set by the store readers).
struct ContactAddress {
  std::int32_t Kind = 0;
  std::u16string Street;
  std::u16string City;
  std::u16string State;
  std::u16string PostalCode;
  std::u16string Country;

  bool operator==(const ContactAddress&) const = default;
};

// Birthday and Anniversary keep year, month and day in SYSTEMTIME fields; year 0 means no date.
struct ContactItem {
  std::u16string Language;
  std::u16string Categories;
  std::u16string FirstName;
  std::u16string MiddleName;
  std::u16string LastName;
  std::u16string FullNameAndCompany;
  std::u16string Email1Address;
  std::u16string Email2Address;
  std::u16string Email3Address;
  std::u16string Email1DisplayName;
  std::u16string Email2DisplayName;
  std::u16string Email3DisplayName;
  std::u16string PersonalHomePage;
  std::u16string BusinessHomePage;
  std::u16string HomeTelephoneNumber;
  std::u16string Home2TelephoneNumber;
  std::u16string BusinessTelephoneNumber;
  std::u16string Business2TelephoneNumber;
  std::u16string CompanyMainTelephoneNumber;
  std::u16string CallbackTelephoneNumber;
  std::u16string CarTelephoneNumber;
  std::u16string MobileTelephoneNumber;
  std::u16string AssistantTelephoneNumber;
  std::u16string ISDNNumber;
  std::u16string OtherTelephoneNumber;
  std::u16string RadioTelephoneNumber;
  std::u16string TelexNumber;
  std::u16string TTYTDDTelephoneNumber;
  std::u16string BusinessFaxNumber;
  std::u16string HomeFaxNumber;
  std::u16string PagerNumber;
  std::u16string PrimaryTelephoneNumber;
  ContactAddress HomeParts;
  ContactAddress BusinessParts;
  ContactAddress OtherParts;
  ContactAddress ExtraParts;
  std::u16string Sensitivity;
  std::u16string FileAs;
  std::u16string Title;
  std::u16string JobTitle;
  std::u16string CompanyName;
  std::u16string LastNameAndFirstName;
  std::u16string Department;
  std::u16string OfficeLocation;
  std::u16string ManagerName;
  std::u16string AssistantName;
  std::u16string NickName;
  std::u16string Spouse;
  SYSTEMTIME Birthday{};
  SYSTEMTIME Anniversary{};
  std::u16string SelectedMailingAddress;
  std::u16string HomeAddress;
  std::u16string BusinessAddress;
  std::u16string OtherAddress;
  std::u16string EntryID;
  std::u16string Suffix;
  double LastModificationTime = 0;
  double CreationTime = 0;
  std::u16string Body;
  std::u16string Profession;
  std::u16string Gender;
};

}  // namespace quillet
