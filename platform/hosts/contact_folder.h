// The address book on disk: the user's Contacts folder, one ".contact" document per entry
// (contact_document.h) and the schema "contact.xsd" beside them. Entries are listed in the order
// of their file names, which the folder gives once and never changes; an entry keeps its entry ID
// (in its document) across restarts. Files are replaced by renaming, so a process killed during
// a write leaves the entry whole or as it was. Several processes share the folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/hosts/contact_document.h"

namespace platform::hosts::contacts {

class ContactFolder {
 public:
  // The folder of this machine's user, made with its schema when missing; null with the failure.
  static std::unique_ptr<ContactFolder> Open(HRESULT* result);

  // "C:\Users\...\Contacts".
  const std::u16string& windowsDirectory() const { return windowsDirectory_; }

  // The entries' files in list order.
  std::vector<std::filesystem::path> Files() const;
  // The document of a file; null when it is gone or not a contact.
  std::unique_ptr<ContactDocument> Load(const std::filesystem::path& file) const;
  std::optional<std::filesystem::path> Find(const std::string& entryId) const;

  // Stores a new entry: an entry ID is made when the document has none (E_INVALIDARG when its ID
  // is in use); its creation and modification dates are now. *entryId receives the ID.
  HRESULT Add(ContactDocument& document, std::string* entryId);
  // Replaces the entry of that ID, keeping its ID and creation date (E_INVALIDARG: no such entry).
  HRESULT Replace(const std::string& entryId, ContactDocument& document);
  HRESULT Delete(const std::string& entryId);

 private:
  ContactFolder(std::u16string windowsDirectory, std::filesystem::path hostDirectory)
      : windowsDirectory_(std::move(windowsDirectory)), hostDirectory_(std::move(hostDirectory)) {}

  std::u16string windowsDirectory_;
  std::filesystem::path hostDirectory_;
};

// The current time as the documents write it: "yyyy-mm-ddThh:mm:ssZ".
std::string ContactTimeNow();
// The OLE date (UTC) of such a text; nullopt when it does not read.
std::optional<double> ContactTimeToDate(const std::string& text);

}  // namespace platform::hosts::contacts
