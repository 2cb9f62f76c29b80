// A writer for the mail store's tests: stores large messages in the Inbox through the store
// library without end, saying "writing <n>" before each, until it is killed. Each message says
// its own length ("X-Length:"), so that a reader can tell a whole one from a torn one.
#include <cstdio>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/hosts/mail_store_api.h"
#include "platform/hosts/mail_store_library.h"
#include "platform/kernel/processes.h"
#include "platform/processes/process_calls.h"

int main() {
  platform::processes::StartProgram();
  platform::hosts::RegisterMailStoreLibrary();
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return platform::kernel::EndProgram(1);
  IStoreNamespace* store = nullptr;
  IStoreFolder* inbox = nullptr;
  if (FAILED(CoCreateInstance(CLSID_StoreNamespace, nullptr, CLSCTX_SERVER, IID_IStoreNamespace,
                              reinterpret_cast<void**>(&store))) ||
      store->Initialize(nullptr, 0) != S_OK || FAILED(store->OpenSpecialFolder(FOLDER_INBOX, 0, &inbox)))
    return platform::kernel::EndProgram(1);
  for (unsigned n = 0;; ++n) {
    const std::string body(4u << 20, static_cast<char>('a' + n % 26));
    const std::string message = "X-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    IStream* stream = nullptr;
    MESSAGEID id = 0;
    if (FAILED(inbox->CreateStream(nullptr, 0, &stream, &id))) return platform::kernel::EndProgram(1);
    stream->Write(message.data(), static_cast<ULONG>(message.size()), nullptr);
    std::printf("writing %u\n", n);
    std::fflush(stdout);
    if (FAILED(inbox->CommitStream(nullptr, 0, 0, stream, id, nullptr))) return platform::kernel::EndProgram(1);
    stream->Release();
  }
}
