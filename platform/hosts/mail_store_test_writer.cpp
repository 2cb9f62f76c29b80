// A writer for the mail store's tests: stores large messages in the Inbox through the store
// library without end, until it is killed. It hands CommitStream a stream of its own that says
// "stored <n>" once the store has read the whole message, so that a test can kill it while the
// store is putting that message on disk. Each message says its own length ("X-Length:"), so that
// a reader can tell a whole one from a torn one.
#include <cstdio>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/com/object.h"
#include "platform/hosts/mail_store_api.h"
#include "platform/hosts/mail_store_library.h"
#include "platform/kernel/processes.h"
#include "platform/processes/process_calls.h"

namespace {

// Passes every call to the store's stream; the first read at the end says so on the output.
class AnnouncingStream final : public platform::com::ObjectRoot<IStream> {
 public:
  AnnouncingStream(IStream* inner, unsigned n) : inner_(inner), n_(n) { inner_->AddRef(); }
  ~AnnouncingStream() override { inner_->Release(); }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    ULONG got = 0;
    const HRESULT hr = inner_->Read(buffer, count, &got);
    if (read) *read = got;
    if (SUCCEEDED(hr) && got == 0 && !announced_) {
      announced_ = true;
      std::printf("stored %u\n", n_);
      std::fflush(stdout);
    }
    return hr;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override { return inner_->Write(buffer, count, written); }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return inner_->Seek(move, origin, position);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return inner_->CopyTo(target, count, read, written);
  }
  HRESULT Commit(DWORD flags) override { return inner_->Commit(flags); }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return inner_->LockRegion(offset, count, type);
  }
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return inner_->UnlockRegion(offset, count, type);
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }
  HRESULT Clone(IStream** copy) override { return inner_->Clone(copy); }

 private:
  IStream* inner_;
  unsigned n_;
  bool announced_ = false;
};

}  // namespace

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
    const std::string body(8u << 20, static_cast<char>('a' + n % 26));
    const std::string message = "X-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    IStream* stream = nullptr;
    MESSAGEID id = 0;
    if (FAILED(inbox->CreateStream(nullptr, 0, &stream, &id))) return platform::kernel::EndProgram(1);
    stream->Write(message.data(), static_cast<ULONG>(message.size()), nullptr);
    IStream* announcing = nullptr;
    platform::com::CreateObject<AnnouncingStream>(platform::com::ModuleLocking::None, IID_IStream,
                                                  reinterpret_cast<void**>(&announcing), stream, n);
    if (FAILED(inbox->CommitStream(nullptr, 0, 0, announcing, id, nullptr))) return platform::kernel::EndProgram(1);
    announcing->Release();
    stream->Release();
  }
}
