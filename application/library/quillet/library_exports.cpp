// The library's own exports: start and end, the process-wide settings, the folders, the client
// objects through plain calls, and the exported interfaces' constructors.
#include <cstring>

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/library_state.h"
#include "application/library/quillet/quillet_api.h"
#include "platform/base/text.h"
#include "platform/com/apartment.h"

namespace quillet {

namespace {

// What GetTemplatePath's buffer holds, terminator included.
constexpr std::size_t kTemplatePathSize = 260;

}  // namespace

IOutLook::IOutLook() = default;
IOutLook::IOutLook(const IOutLook&) {}
IOutLook& IOutLook::operator=(const IOutLook&) { return *this; }
IClient::IClient() = default;
IClient::IClient(const IClient&) {}
IClient& IClient::operator=(const IClient&) { return *this; }
INewMessageListener::INewMessageListener() = default;
INewMessageListener::INewMessageListener(const INewMessageListener&) {}
INewMessageListener& INewMessageListener::operator=(const INewMessageListener&) { return *this; }

int InitQuillet() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  SideFolder(true);
  SideFolder(false);
  return 1;
}

int UninitQuillet() { return 1; }

std::string ReplaceString(std::string& text, const char* find, const char* replacement) {
  if (!find || !*find) return text;
  const std::string_view what(find);
  const std::string_view with(replacement ? replacement : "");
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

extern "C" {

int InitQuilletHandle(const char* partnerName) {
  try {
    if (partnerName) g_partnerName = WstrFromAnsi(partnerName);
    return InitQuillet();
  } catch (...) {
    return E_FAIL;
  }
}

int UninitQuilletHandle() { return UninitQuillet(); }

int SetIsClient(int isClient) {
  g_isClient = isClient;
  return isClient;
}

std::intptr_t SetAbortFlag(std::intptr_t flag) {
  g_abortFlag = flag;
  return flag;
}

void LoadEngine() {}
void SaveEngine() {}

int GetTemplatePath(int clientSide, char* buffer) {
  if (!buffer) return 0;
  const WString folder = SideFolder(clientSide != 0);
  bool lossy = false;
  const std::string narrow = platform::text::Utf16ToAnsi(folder, &lossy);
  if (folder.empty() || lossy || narrow.size() >= kTemplatePathSize) return 0;
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return 1;
}

int CreateClientInstanceHandle(int type, IClient** client) {
  try {
    return CreateClientInstance(static_cast<_clientType>(type), client);
  } catch (...) {
    return E_FAIL;
  }
}

int DestroyClientInstanceHandle(IClient* client) {
  try {
    return DestroyClientInstance(client);
  } catch (...) {
    return E_FAIL;
  }
}

int QuerryInterfaceHandle(IClient* client, int kind, IOutLook** store) {
  if (!client) {
    if (store) *store = nullptr;
    return E_FAIL;
  }
  try {
    return client->GetItem(kind, store);
  } catch (...) {
    return E_FAIL;
  }
}

}  // extern "C"

}  // namespace quillet
