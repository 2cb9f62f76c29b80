// The mail program's store library, "msoe.dll": the in-process server of CLSID_StoreNamespace
// (IStoreNamespace, IStoreFolder, messages as IStream or IMimeMessage) over the store on disk
// (mail_store.h), with the faults of mail_store_faults.h. The class is registered only on
// machines set up with the mail program; the default machine image has no such key.
#pragma once

namespace platform::hosts {

inline constexpr char kMailStoreLibraryName[] = "msoe.dll";

enum class MailProgram {
  kOutlookExpress,  // Windows XP, "C:\Program Files\Outlook Express\msoe.dll"
  kWindowsMail,     // Windows Vista, "C:\Program Files\Windows Mail\msoe.dll"
};

// The folder and message enumerations open in this process's objects of the library (begun and
// not yet closed), for tests of its callers.
long OpenStoreEnumerations();

// Registers the library with this process's loader (present, not loaded).
void RegisterMailStoreLibrary();

// Sets this machine up as one with the mail program: the machine reports the program's Windows
// version (for this process and the programs it starts), HKCR\CLSID\{E70C92A9-...}\InprocServer32
// names the library, and the library is registered in this process; so is the contacts component
// (contacts_library.h).
void SetUpMailProgram(MailProgram program);

}  // namespace platform::hosts
