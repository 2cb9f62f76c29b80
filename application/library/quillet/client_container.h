// The client object of one mail program: it makes the store of an item kind on the first request
// for it and keeps it until the client object goes.
#pragma once

#include <memory>

#include "application/library/quillet/client_interfaces.h"
#include "application/library/quillet/item_store.h"

namespace quillet {

class WindowsItemContiner final : public IClient {
 public:
  explicit WindowsItemContiner(_clientType type) : type_(type) {}
  // Destroys the stores in the order contacts, calendar, inbox, outbox, sent mail, notes.
  ~WindowsItemContiner();
  WindowsItemContiner(const WindowsItemContiner&) = delete;
  WindowsItemContiner& operator=(const WindowsItemContiner&) = delete;

  int GetItem(int kind, IOutLook** store) override;

  _clientType type() const { return type_; }

 private:
  // The cached store of a kind, null for a value that is no single kind.
  std::unique_ptr<WindowsItemAbs>* Slot(int kind);
  std::unique_ptr<WindowsItemAbs> MakeStore(int kind) const;

  _clientType type_;
  std::unique_ptr<WindowsItemAbs> calendar_;
  std::unique_ptr<WindowsItemAbs> contacts_;
  std::unique_ptr<WindowsItemAbs> inbox_;
  std::unique_ptr<WindowsItemAbs> outbox_;
  std::unique_ptr<WindowsItemAbs> sentMail_;
  std::unique_ptr<WindowsItemAbs> notes_;
};

}  // namespace quillet
