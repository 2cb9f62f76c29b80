// The live objects of one automation class, oldest first, as the class's static callbacks walk
// them to fire an event on each. The list has a lock of its own: objects join and leave it on COM
// threads while callbacks walk it on the hub's and services' threads. A walk takes a snapshot
// holding a reference on each object, so an object that a client releases meanwhile lives until
// its event has been fired; an object whose last reference is already gone is left out.
#pragma once

#include <mutex>
#include <vector>

namespace tarnwell::automation {

// A node embedded in each object; a list's head is a node with no object.
struct ApiObjectNode {
  void* object = nullptr;
  ApiObjectNode* previous = this;
  ApiObjectNode* next = this;
};

class ApiObjectList {
 public:
  ApiObjectList() = default;
  ApiObjectList(const ApiObjectList&) = delete;
  ApiObjectList& operator=(const ApiObjectList&) = delete;

  // At the end of an object's construction: the node takes the object and goes last.
  void Link(ApiObjectNode& node, void* object);
  // At the object's destruction.
  void Unlink(ApiObjectNode& node);

  // The objects, oldest first, each with a reference for the caller (T has TryAddRef and Release).
  template <class T>
  std::vector<T*> Snapshot() {
    std::vector<T*> objects;
    std::lock_guard lock(mutex_);
    for (ApiObjectNode* node = head_.next; node != &head_; node = node->next) {
      T* object = static_cast<T*>(node->object);
      if (object->TryAddRef()) objects.push_back(object);
    }
    return objects;
  }

  bool Empty();

 private:
  std::mutex mutex_;
  ApiObjectNode head_;
};

// Fires on every live object of the list: fire(object) on each, oldest first.
template <class T, class Fire>
void ForEachLive(ApiObjectList& list, Fire fire) {
  for (T* object : list.Snapshot<T>()) {
    fire(*object);
    object->Release();
  }
}

}  // namespace tarnwell::automation
