// Helpers for the constructors and freers of the toolkit's records.
#pragma once

#include "tarnwell/sync/syncml/smltk_util.h"

namespace tarnwell::smltk_detail {

// Builds a zero-filled record with its mandatory children: `fill` allocates them and returns
// false when one could not be made; the record is then released with `release` and null
// returned, so that nothing stays allocated.
template <class T, class Fill, class Release>
T* Build(Fill fill, Release release) {
  T* record = smltk_NewRecord<T>();
  if (record == nullptr) return nullptr;
  if (!fill(record)) {
    release(record);
    return nullptr;
  }
  return record;
}

// A list node whose element is made by `make`, or null.
template <class Node, class Make, class Release>
Node* NewNode(Make make, Release release) {
  return Build<Node>([&](Node* n) { return (n->element = make()) != nullptr; }, release);
}

// Releases every node of a list and its element.
template <class Node, class Release>
void FreeNodes(Node* list, Release release) {
  while (list != nullptr) {
    Node* next = list->next;
    release(list->element);
    smltk_Free(list);
    list = next;
  }
}

}  // namespace tarnwell::smltk_detail
