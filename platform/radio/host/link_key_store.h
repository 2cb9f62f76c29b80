// Where the security manager keeps the link keys of its pairings: one key per pair of local radio
// and remote device. MemoryLinkKeyStore keeps them for the life of the object (machines hosted
// in one test process); registry_link_key_store.h keeps them where the system's configuration
// reads them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/radio/host/link_manager.h"

namespace platform::radio {

class LinkKeyStore {
 public:
  virtual ~LinkKeyStore() = default;
  virtual std::optional<LinkKey> Find(const BdAddr& radio, const BdAddr& device) = 0;
  // False when the key could not be kept.
  virtual bool Store(const BdAddr& radio, const BdAddr& device, const LinkKey& key) = 0;
  virtual void Remove(const BdAddr& radio, const BdAddr& device) = 0;
};

class MemoryLinkKeyStore final : public LinkKeyStore {
 public:
  std::optional<LinkKey> Find(const BdAddr& radio, const BdAddr& device) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = keys_.find({radio, device});
    if (found == keys_.end()) return std::nullopt;
    return found->second;
  }
  bool Store(const BdAddr& radio, const BdAddr& device, const LinkKey& key) override {
    std::lock_guard<std::mutex> guard(lock_);
    keys_[{radio, device}] = key;
    return true;
  }
  void Remove(const BdAddr& radio, const BdAddr& device) override {
    std::lock_guard<std::mutex> guard(lock_);
    keys_.erase({radio, device});
  }

 private:
  std::mutex lock_;
  std::map<std::pair<BdAddr, BdAddr>, LinkKey> keys_;
};

}  // namespace platform::radio
