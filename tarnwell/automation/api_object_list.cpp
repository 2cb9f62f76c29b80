/*
 * Splices nodes into and out of a ring closed by head_, so the first and last nodes need no
 * special case.
 */
#include "tarnwell/automation/api_object_list.h"

namespace tarnwell::automation {

void ApiObjectList::Link(ApiObjectNode& node, void* object) {
  std::lock_guard lock(mutex_);
  node.object = object;
  node.next = &head_;
  node.previous = head_.previous;
  head_.previous->next = &node;
  head_.previous = &node;
}

void ApiObjectList::Unlink(ApiObjectNode& node) {
  std::lock_guard lock(mutex_);
  if (node.next == &node) return;  // never linked
  node.previous->next = node.next;
  node.next->previous = node.previous;
  // Pointing the node at itself restores the unlinked state, which makes a second Unlink do
  // nothing.
  node.previous = node.next = &node;
}

bool ApiObjectList::Empty() {
  std::lock_guard lock(mutex_);
  return head_.next == &head_;
}

}  // namespace tarnwell::automation
