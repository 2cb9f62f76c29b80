// The error that a call into an outside COM component raises when it fails: its HRESULT, the
// interface called and the description of the error information the component left for this
// thread (empty when it left none). The library's exported functions catch it.
#pragma once

#include <string>

#include "platform/base/errors.h"
#include "platform/base/guid.h"
#include "platform/com/bstr.h"
#include "platform/com/error_info.h"

namespace quillet {

struct ComError {
  HRESULT hr;
  IID iid;
  std::u16string description;
};

// The description of the thread's error information, which it takes away; empty without one.
inline std::u16string TakeErrorDescription() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  platform::com::Bstr text;
  const HRESULT hr = info->GetDescription(text.Out());
  info->Release();
  return SUCCEEDED(hr) ? std::u16string(text.view()) : std::u16string();
}

// Raises a ComError for a failed HRESULT; gives the HRESULT otherwise.
inline HRESULT CheckCom(HRESULT hr, const IID& iid) {
  if (FAILED(hr)) throw ComError{hr, iid, TakeErrorDescription()};
  return hr;
}

}  // namespace quillet
