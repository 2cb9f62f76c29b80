#include "application/library/quillet/client_container.h"

#include <new>

#include "application/library/quillet/client_selection.h"
#include "application/library/quillet/outlook_express_stores.h"
#include "application/library/quillet/outlook_stores.h"
#include "application/library/quillet/quillet_api.h"

namespace quillet {

WindowsItemContiner::~WindowsItemContiner() {
  contacts_.reset();
  calendar_.reset();
  inbox_.reset();
  outbox_.reset();
  sentMail_.reset();
  notes_.reset();
}

std::unique_ptr<WindowsItemAbs>* WindowsItemContiner::Slot(int kind) {
  switch (kind) {
    case kKindContacts:
      return &contacts_;
    case kKindInbox:
      return &inbox_;
    case kKindOutbox:
      return &outbox_;
    case kKindSentMail:
      return &sentMail_;
    case kKindNotes:
      return &notes_;
    case kKindCalendar:
      return &calendar_;
    default:
      return nullptr;
  }
}

std::unique_ptr<WindowsItemAbs> WindowsItemContiner::MakeStore(int kind) const {
  const bool mail = kind == kKindInbox || kind == kKindOutbox || kind == kKindSentMail;
  if (type_ == kClientOutlook) {
    if (kind == kKindContacts) return std::make_unique<OutlookContact>();
    if (mail) return std::make_unique<OutlookMail>(kind);
    if (kind == kKindNotes) return std::make_unique<OutlookNote>();
    if (kind == kKindCalendar) return std::make_unique<OutlookCalendar>();
    return nullptr;
  }
  if (kind == kKindContacts) return std::make_unique<OutlookExpressContact>();
  if (mail) return std::make_unique<OutlookExpressMessage>(kind);
  if (kind == kKindCalendar && type_ == kClientWindowsMail) return std::make_unique<WindowsMailCalendar>();
  return nullptr;
}

int WindowsItemContiner::GetItem(int kind, IOutLook** store) {
  if (!store) return E_POINTER;
  *store = nullptr;
  if ((kind & CheckClientSupport(type_)) == 0) return 1;
  std::unique_ptr<WindowsItemAbs>* slot = Slot(kind);
  if (!slot) return E_NOTIMPL;
  if (!*slot) {
    try {
      *slot = MakeStore(kind);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (!*slot) return E_NOTIMPL;
  }
  *store = slot->get();
  return 0;
}

int CreateClientInstance(_clientType type, IClient** client) {
  if (!client) return 0;
  *client = nullptr;
  if (type < kClientOutlook || type > kClientWindowsMail || CheckClientSupport(type) == 0) return 0;
  *client = new (std::nothrow) WindowsItemContiner(type);
  return *client ? 1 : 0;
}

int DestroyClientInstance(IClient* client) {
  if (!client) return 0;
  delete dynamic_cast<WindowsItemContiner*>(client);
  return 1;
}

}  // namespace quillet
