// Link keys in the machine's registry, where the system's configuration reads its pairings:
// HKEY_LOCAL_MACHINE "Software\Corvane\BTConfig\LinkKeys\<device>\<radio>", value "LinkKey",
// the 16-byte key sealed as a protected value (platform/crypt/protected_value.h) under the
// machine's key container named by "KeyContainerName" of "Software\Corvane\Install" (a built-in
// name when that is not set). Addresses are written "00:0a:3a:12:34:56". A key is looked up
// there first, then in the device's record ("Software\Corvane\BTConfig\Devices\<device>",
// "LinkKey"), as the configuration itself does.
#pragma once

#include "platform/radio/host/link_key_store.h"

namespace platform::radio {

class RegistryLinkKeyStore final : public LinkKeyStore {
 public:
  std::optional<LinkKey> Find(const BdAddr& radio, const BdAddr& device) override;
  bool Store(const BdAddr& radio, const BdAddr& device, const LinkKey& key) override;
  void Remove(const BdAddr& radio, const BdAddr& device) override;
};

}  // namespace platform::radio
