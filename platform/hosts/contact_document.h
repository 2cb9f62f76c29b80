// One entry of the address book as Windows Contacts keeps it: a ".contact" XML document in the
// namespace "http://schemas.microsoft.com/Contact" with the name, e-mail, phone, address, date,
// position, person and URL collections (each item with its labels), gender and notes. Elements
// the component does not know stay in the document as they are. Texts are UTF-8.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::hosts::contacts {

inline constexpr char kContactNamespace[] = "http://schemas.microsoft.com/Contact";

// Where a value lies: the field of the index-th item of a collection that carries all the labels
// (any item without labels asked), or, without a collection, an element of the contact itself.
struct ContactField {
  const char* collection = nullptr;  // "PhoneNumberCollection"
  const char* item = nullptr;        // "PhoneNumber"
  const char* field = nullptr;       // "Number"
  std::vector<const char*> labels;   // "Voice", "Business"
  int index = 0;
};

class ContactDocument {
 public:
  // Null when the bytes are not a contact document.
  static std::unique_ptr<ContactDocument> Parse(const std::string& bytes);
  // A contact without any value.
  static std::unique_ptr<ContactDocument> MakeEmpty();
  ~ContactDocument();
  ContactDocument(const ContactDocument&) = delete;
  ContactDocument& operator=(const ContactDocument&) = delete;

  std::string Serialize() const;

  // The field's text; nullopt when the contact has no such element.
  std::optional<std::string> Value(const ContactField& field) const;
  // Sets the field's text, making the element (and its item, with the field's labels) when the
  // contact lacks it; an empty text makes nothing. Characters that XML cannot carry are dropped.
  void SetValue(const ContactField& field, const std::string& text);
  // The entry ID (ContactIDCollection/ContactID/Value); empty when there is none.
  std::string EntryId() const;
  void SetEntryId(const std::string& id);
  // "yyyy-mm-ddThh:mm:ssZ": CreationDate, and the root's ModificationDate attribute.
  std::string CreationDate() const;
  std::string ModificationDate() const;
  void SetCreationDate(const std::string& date);
  void SetModificationDate(const std::string& date);

 private:
  explicit ContactDocument(void* doc) : doc_(doc) {}
  void* doc_;  // xmlDoc
};

// The XML schema of the documents, kept beside them as "contact.xsd".
const std::string& ContactSchema();
// Whether bytes are a document that the schema accepts.
bool MatchesContactSchema(const std::string& bytes);

}  // namespace platform::hosts::contacts
