#include "platform/com/error_info.h"

#include <string>

#include "platform/com/bstr.h"
#include "platform/com/object.h"

namespace {

using platform::com::ModuleLocking;
using platform::com::ObjectRoot;

std::u16string OwnText(LPOLESTR text) {
  return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

HRESULT GiveText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = platform::com::AllocBstr(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

class ErrorObject final : public ObjectRoot<ICreateErrorInfo, IErrorInfo> {
 public:
  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override {
    source_ = OwnText(source);
    return S_OK;
  }
  HRESULT SetDescription(LPOLESTR description) override {
    description_ = OwnText(description);
    return S_OK;
  }
  HRESULT SetHelpFile(LPOLESTR helpFile) override {
    helpFile_ = OwnText(helpFile);
    return S_OK;
  }
  HRESULT SetHelpContext(DWORD helpContext) override {
    helpContext_ = helpContext;
    return S_OK;
  }

  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return GiveText(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return GiveText(description_, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return GiveText(helpFile_, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_POINTER;
    *helpContext = helpContext_;
    return S_OK;
  }

 private:
  GUID guid_{};
  std::u16string source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// The calling thread's error information, released when the thread ends.
class ThreadErrorInfo {
 public:
  ~ThreadErrorInfo() { Replace(nullptr); }
  IErrorInfo* Take() {
    IErrorInfo* info = info_;
    info_ = nullptr;
    return info;
  }
  void Replace(IErrorInfo* info) {
    if (info) info->AddRef();
    if (IErrorInfo* old = Take()) old->Release();
    info_ = info;
  }

 private:
  IErrorInfo* info_ = nullptr;
};

thread_local ThreadErrorInfo t_errorInfo;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  return platform::com::CreateObject<ErrorObject>(ModuleLocking::None, IID_ICreateErrorInfo,
                                                  reinterpret_cast<void**>(info));
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  t_errorInfo.Replace(info);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *info = t_errorInfo.Take();
  return *info ? S_OK : S_FALSE;
}
