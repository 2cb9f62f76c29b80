#include "platform/hosts/mail_store_faults.h"

#include "platform/base/errors.h"
#include "platform/registry/registry.h"

namespace platform::hosts::mail {

namespace {

std::optional<DWORD> ReadDword(const char* name) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (SHGetValueA(HKEY_LOCAL_MACHINE, kFaultKey, name, &type, &value, &size) != ERROR_SUCCESS || type != REG_DWORD)
    return std::nullopt;
  return value;
}

void WriteDword(const char* name, std::optional<DWORD> value) {
  if (value) SHSetValueA(HKEY_LOCAL_MACHINE, kFaultKey, name, REG_DWORD, &*value, sizeof(DWORD));
  else SHDeleteValueA(HKEY_LOCAL_MACHINE, kFaultKey, name);
}

std::string ReadFailingCall() {
  char call[256] = {};
  DWORD type = 0, size = sizeof call - 1;
  if (SHGetValueA(HKEY_LOCAL_MACHINE, kFaultKey, "MailStoreFailingCall", &type, call, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return call;
}

HRESULT ReadFailingResult() {
  return static_cast<HRESULT>(ReadDword("MailStoreFailingResult").value_or(static_cast<DWORD>(E_FAIL)));
}

}  // namespace

MailStoreFaults ReadFaults() {
  MailStoreFaults faults;
  faults.absent = ReadDword("MailStoreAbsent").value_or(0) != 0;
  if (auto value = ReadDword("MailStoreInitialize")) faults.initialize = static_cast<HRESULT>(*value);
  faults.emptyRoot = ReadDword("MailStoreEmptyRoot").value_or(0) != 0;
  faults.failingCall = ReadFailingCall();
  faults.failingResult = ReadFailingResult();
  return faults;
}

bool RootIsEmpty() { return ReadDword("MailStoreEmptyRoot").value_or(0) != 0; }

void WriteFaults(const MailStoreFaults& faults) {
  WriteDword("MailStoreAbsent", faults.absent ? std::optional<DWORD>(1) : std::nullopt);
  WriteDword("MailStoreInitialize",
             faults.initialize ? std::optional<DWORD>(static_cast<DWORD>(*faults.initialize)) : std::nullopt);
  WriteDword("MailStoreEmptyRoot", faults.emptyRoot ? std::optional<DWORD>(1) : std::nullopt);
  if (faults.failingCall.empty()) {
    SHDeleteValueA(HKEY_LOCAL_MACHINE, kFaultKey, "MailStoreFailingCall");
    WriteDword("MailStoreFailingResult", std::nullopt);
  } else {
    SHSetValueA(HKEY_LOCAL_MACHINE, kFaultKey, "MailStoreFailingCall", REG_SZ, faults.failingCall.c_str(),
                static_cast<DWORD>(faults.failingCall.size() + 1));
    WriteDword("MailStoreFailingResult", static_cast<DWORD>(faults.failingResult));
  }
}

HRESULT InjectedFailure(const char* method) {
  const std::string call = ReadFailingCall();
  return !call.empty() && call == method ? ReadFailingResult() : S_OK;
}

}  // namespace platform::hosts::mail
