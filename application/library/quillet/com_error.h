// The error that a call into an outside COM component raises when it fails: its HRESULT and the
// interface called. The library's exported functions catch it.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/guid.h"

namespace quillet {

struct ComError {
  HRESULT hr;
  IID iid;
};

// Raises a ComError for a failed HRESULT; gives the HRESULT otherwise.
inline HRESULT CheckCom(HRESULT hr, const IID& iid) {
  if (FAILED(hr)) throw ComError{hr, iid};
  return hr;
}

}  // namespace quillet
