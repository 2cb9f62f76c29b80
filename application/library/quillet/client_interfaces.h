// The interfaces that the library hands out: IClient, the client object of one mail program,
// gives the item store of each item kind, IOutLook, through which a caller exchanges items with
// that store. The interface tables, constructors and assignments are exported; the objects behind
// them are made only by the library (CreateClientInstance, IClient::GetItem) and destroyed by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "application/library/suite_api.h"

namespace quillet {

// The mail programs, as CreateClientInstance and CheckClientSupport take them.
enum _clientType : std::int32_t {
  kClientOutlook = 0,
  kClientOutlookExpress = 1,
  kClientWindowsMail = 2,
};

// Item states of the exchange.
inline constexpr std::int32_t kItemModified = 0;
inline constexpr std::int32_t kItemAdded = 1;
inline constexpr std::int32_t kItemDeleted = 2;

// One item of an exchange: its state (kItemModified, kItemAdded, kItemDeleted), its vFormat text
// (empty for a deleted item) and its narrow ID.
struct PortableItem {
  std::int32_t state = kItemModified;
  std::string text;
  std::string itemId;
};
using PortableItemList = std::vector<PortableItem>;

// Results of the store operations.
inline constexpr int kStoreDone = 0;
inline constexpr int kStoreStopped = 1;
// SetModifiedItem: done, but some received items could not be applied.
inline constexpr int kStoreSkipped = 2;

// The interfaces are destroyed only by the library, never through these pointers.
class SUITE_API IOutLook {
 public:
  IOutLook();
  IOutLook(const IOutLook&);
  IOutLook& operator=(const IOutLook&);

  // The items changed since the anchor ("%4d%2d%2dT%2d%2d%2dZ", may be null), into out.
  virtual int GetModifiedItem(const char* anchor, int mode, PortableItemList& out) = 0;
  // Applies the received items; on return the list holds the items written, with their new IDs.
  virtual int SetModifiedItem(PortableItemList& items) = 0;
  virtual int GetItemCount() = 0;
  // Rewrites the snapshot at the end of an exchange: kStoreDone, or kStoreStopped when the
  // snapshot could not be read or written.
  virtual int UpdateTimestamp() = 0;
  virtual void SaveUnhandledItems(const PortableItemList& items) = 0;
  virtual void ClearUnhandledItems() = 0;

 protected:
  ~IOutLook() = default;
};

class SUITE_API IClient {
 public:
  IClient();
  IClient(const IClient&);
  IClient& operator=(const IClient&);

  // The store of one item kind (a single bit: 1 contacts, 2 inbox, 4 outbox, 8 sent mail,
  // 16 notes, 32 calendar), owned by the client object: 0 with the store; 1 with none when the
  // client's program does not carry the kind; E_NOTIMPL with none for a value that is no kind;
  // E_OUTOFMEMORY with none when the store could not be made.
  virtual int GetItem(int kind, IOutLook** store) = 0;

 protected:
  ~IClient() = default;
};

// Exported for callers that listen for new messages; the library itself neither implements nor
// calls it.
class SUITE_API INewMessageListener {
 public:
  INewMessageListener();
  INewMessageListener(const INewMessageListener&);
  INewMessageListener& operator=(const INewMessageListener&);

  virtual void OnNewMessage() = 0;

 protected:
  ~INewMessageListener() = default;
};

}  // namespace quillet
