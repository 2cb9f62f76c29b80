#include "platform/hosts/mail_store_faults.h"

#include "platform/base/errors.h"
#include "platform/hosts/fault_settings.h"

namespace platform::hosts::mail {

namespace {

HRESULT ReadFailingResult() {
  return static_cast<HRESULT>(ReadFaultDword("MailStoreFailingResult").value_or(static_cast<DWORD>(E_FAIL)));
}

}  // namespace

MailStoreFaults ReadFaults() {
  MailStoreFaults faults;
  faults.absent = ReadFaultDword("MailStoreAbsent").value_or(0) != 0;
  if (auto value = ReadFaultDword("MailStoreInitialize")) faults.initialize = static_cast<HRESULT>(*value);
  faults.emptyRoot = ReadFaultDword("MailStoreEmptyRoot").value_or(0) != 0;
  faults.failingCall = ReadFaultText("MailStoreFailingCall");
  faults.failingResult = ReadFailingResult();
  return faults;
}

bool RootIsEmpty() { return ReadFaultDword("MailStoreEmptyRoot").value_or(0) != 0; }

void WriteFaults(const MailStoreFaults& faults) {
  WriteFaultDword("MailStoreAbsent", faults.absent ? std::optional<DWORD>(1) : std::nullopt);
  WriteFaultDword("MailStoreInitialize",
                  faults.initialize ? std::optional<DWORD>(static_cast<DWORD>(*faults.initialize)) : std::nullopt);
  WriteFaultDword("MailStoreEmptyRoot", faults.emptyRoot ? std::optional<DWORD>(1) : std::nullopt);
  WriteFaultText("MailStoreFailingCall", faults.failingCall);
  WriteFaultDword("MailStoreFailingResult",
                  faults.failingCall.empty() ? std::nullopt : std::optional<DWORD>(static_cast<DWORD>(faults.failingResult)));
}

HRESULT InjectedFailure(const char* method) {
  const std::string call = ReadFaultText("MailStoreFailingCall");
  return !call.empty() && call == method ? ReadFailingResult() : S_OK;
}

}  // namespace platform::hosts::mail
