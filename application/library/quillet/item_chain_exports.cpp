// The plain store functions: they carry items between the caller's chains of PortableItemNode and
// the store's lists.
#include <cstdlib>
#include <cstring>
#include <new>

#include "application/library/quillet/item_snapshot.h"
#include "application/library/quillet/library_state.h"
#include "application/library/quillet/quillet_api.h"
#include "platform/base/clock.h"

namespace quillet {

namespace {

// The pause after a snapshot is rewritten, so that changes made right after it carry a later
// modification time (the stores keep whole seconds).
constexpr DWORD kTimestampPauseMs = 2000;

// The node's text: up to its first NUL, within the length the node gives.
std::string NodeText(const PortableItemNode& node) {
  if (!node.text || node.textLength <= 0) return {};
  return std::string(node.text, strnlen(node.text, static_cast<std::size_t>(node.textLength)));
}

PortableItem ItemOfNode(const PortableItemNode& node) {
  return {node.state, NodeText(node), IdFromField(node.itemId)};
}

void FreeChain(PortableItemNode* node) {
  while (node) {
    PortableItemNode* next = node->next;
    std::free(node->text);
    std::free(node);
    node = next;
  }
}

// A new zero-filled node holding a copy of the item; throws std::bad_alloc.
PortableItemNode* NewNode(const PortableItem& item) {
  auto* node = static_cast<PortableItemNode*>(std::calloc(1, sizeof(PortableItemNode)));
  if (!node) throw std::bad_alloc();
  node->state = item.state;
  IdToField(item.itemId, node->itemId);
  if (item.state != kItemDeleted || !item.text.empty()) {
    node->text = static_cast<char*>(std::malloc(item.text.size() + 1));
    if (!node->text) {
      std::free(node);
      throw std::bad_alloc();
    }
    std::memcpy(node->text, item.text.c_str(), item.text.size() + 1);
    node->textLength = static_cast<std::int32_t>(item.text.size() + 1);
  }
  return node;
}

// A chain of new nodes for the list, in order; nothing is left allocated when it throws.
PortableItemNode* NewChain(const PortableItemList& items) {
  PortableItemNode* first = nullptr;
  PortableItemNode** tail = &first;
  try {
    for (const auto& item : items) {
      *tail = NewNode(item);
      tail = &(*tail)->next;
    }
  } catch (...) {
    FreeChain(first);
    throw;
  }
  return first;
}

}  // namespace

extern "C" int GetModifiedItem(IOutLook* store, const char* anchor, int mode, PortableItemNode* head) {
  if (!store || !head) return E_FAIL;
  try {
    PortableItemList items;
    if (store->GetModifiedItem(anchor, mode, items) == kStoreStopped) {
      g_abortFlag = 0;
      return kStoreStopped;
    }
    head->next = NewChain(items);
    return kStoreDone;
  } catch (...) {
    return E_FAIL;
  }
}

extern "C" int SetModifiedItem(IOutLook* store, PortableItemNode* head) {
  if (!store || !head) return E_FAIL;
  try {
    // One item at a time, so that each stored item's ID goes back to its own node whatever the
    // store skipped before it.
    bool skipped = false;
    for (PortableItemNode* node = head->next; node; node = node->next) {
      PortableItem item = ItemOfNode(*node);
      if (item.state != kItemDeleted && item.text.empty()) {
        skipped = true;
        continue;
      }
      PortableItemList items{std::move(item)};
      const int result = store->SetModifiedItem(items);
      if (result == kStoreStopped) {
        g_abortFlag = 0;
        return kStoreStopped;
      }
      if (result == kStoreSkipped) skipped = true;
      if (node->state != kItemDeleted && items.size() == 1) IdToField(items.front().itemId, node->itemId);
    }
    return skipped ? kStoreSkipped : kStoreDone;
  } catch (...) {
    return E_FAIL;
  }
}

extern "C" void SaveUnhandledItems(IOutLook* store, PortableItemNode* head) {
  if (!store || !head) return;
  try {
    PortableItemList items;
    for (const PortableItemNode* node = head->next; node; node = node->next) items.push_back(ItemOfNode(*node));
    store->SaveUnhandledItems(items);
  } catch (...) {
  }
}

extern "C" void ClearUnhandledItems(IOutLook* store) {
  if (!store) return;
  try {
    store->ClearUnhandledItems();
  } catch (...) {
  }
}

extern "C" int GetItemCount(IOutLook* store) {
  if (!store) return 0;
  try {
    return store->GetItemCount();
  } catch (...) {
    return E_FAIL;
  }
}

extern "C" int UpdateTimestamp(IOutLook* store) {
  if (!store) return E_FAIL;
  try {
    const int result = store->UpdateTimestamp();
    Sleep(kTimestampPauseMs);
    return result;
  } catch (...) {
    return E_FAIL;
  }
}

extern "C" int ClearTheList(PortableItemNode* head) {
  if (!head) return 0;
  PortableItemNode* first = head->next;
  head->next = nullptr;
  FreeChain(first);
  return 1;
}

}  // namespace quillet
