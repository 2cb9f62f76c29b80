// Faults of the mail-store stand-in, set for tests (also from other processes) as values under
// HKLM "Software\Platform\Hosts" and read on each call:
//   "MailStoreAbsent"        DWORD, not 0: the class gives no namespace (CLASS_E_CLASSNOTAVAILABLE)
//   "MailStoreInitialize"    DWORD: the HRESULT that IStoreNamespace::Initialize answers
//   "MailStoreEmptyRoot"     DWORD, not 0: the root folder has no sub-folder
//   "MailStoreFailingCall"   REG_SZ: a method that fails ...
//   "MailStoreFailingResult" DWORD: ... with this HRESULT (E_FAIL when absent)
// Method names: the namespace's "OpenFolder", "GetFolderProps", "GetFirstSubFolder",
// "GetNextSubFolder", "GetSubFolderClose"; the folder's "IStoreFolder::GetFolderProps",
// "DeleteMessages", "OpenMessage", "CreateStream", "CommitStream", "GetFirstMessage",
// "GetNextMessage", "GetMessageClose", "FreeMessageProps"; "IMimeMessage::GetBody",
// "IMimeMessage::GetBodyProp"; a message stream's "IStream::Read", "IStream::Write",
// "IStream::Stat", "IStream::Commit".
#pragma once

#include <optional>
#include <string>

#include "platform/base/types.h"
#include "platform/hosts/fault_settings.h"

namespace platform::hosts::mail {


struct MailStoreFaults {
  bool absent = false;
  std::optional<HRESULT> initialize;
  bool emptyRoot = false;
  std::string failingCall;
  HRESULT failingResult = 0;
};

MailStoreFaults ReadFaults();
// Writes every value of `faults` (absent ones are deleted).
void WriteFaults(const MailStoreFaults& faults);

// Read alone, for the calls that ask on every step.
bool RootIsEmpty();

// The HRESULT a call named `method` must fail with, S_OK when it runs normally.
HRESULT InjectedFailure(const char* method);

}  // namespace platform::hosts::mail
