// Walks over the direct subkeys of one key path. The key is opened on the first call (KEY_READ,
// the store's registry view) and kept open until the iterator goes; each call enumerates the
// subkey at the next index, so entries added or removed during a walk may be skipped or seen
// twice: callers that change what they walk collect the names first.
#pragma once

#include <string>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/cfg_registry.h"

namespace tarnwell {

class CBTCfgIterator {
 public:
  explicit CBTCfgIterator(const char* path, HKEY root = HKEY_CURRENT_USER);
  virtual ~CBTCfgIterator() = default;
  CBTCfgIterator(const CBTCfgIterator&) = delete;
  CBTCfgIterator& operator=(const CBTCfgIterator&) = delete;

  // TRUE and the next subkey's name; FALSE at the end or when the path cannot be opened.
  BOOL GetNext(std::string& name);
  // The number of subkeys of the path (0 when it cannot be opened).
  DWORD GetCount();

  std::string m_path;
  HKEY m_root;

 private:
  bool EnsureOpen();

  CfgKey m_key;
  bool m_tried = false;
  DWORD m_index = 0;
};

class CBTServiceCfgIterator : public CBTCfgIterator {
 public:
  CBTServiceCfgIterator() : CBTCfgIterator(kServicesPath) {}
};

class CBTAppsCfgIterator : public CBTCfgIterator {
 public:
  CBTAppsCfgIterator() : CBTCfgIterator(kApplicationsPath) {}
};

class CBTConnectionInfoCfgIterator : public CBTCfgIterator {
 public:
  CBTConnectionInfoCfgIterator() : CBTCfgIterator("Software\\Corvane\\Connections") {}
};

class CBTDevCfgIterator : public CBTCfgIterator {
 public:
  CBTDevCfgIterator() : CBTCfgIterator("Software\\Corvane\\BTConfig\\Devices", HKEY_LOCAL_MACHINE) {}
};

class CBTAutoConnectIterator : public CBTCfgIterator {
 public:
  CBTAutoConnectIterator() : CBTCfgIterator("Software\\Corvane\\BTConfig\\AutoConnect") {}
  // TRUE and the next subkey's name read as a decimal number; FALSE at the end.
  BOOL GetNextIndex(DWORD& number);
};

class CBTInquiryFilterCfgIterator : public CBTCfgIterator {
 public:
  CBTInquiryFilterCfgIterator() : CBTCfgIterator("Software\\Corvane\\BTConfig\\Filters\\Inquiry") {}
};

class CBTConnectFilterCfgIterator : public CBTCfgIterator {
 public:
  CBTConnectFilterCfgIterator() : CBTCfgIterator("Software\\Corvane\\BTConfig\\Filters\\Connect") {}
};

}  // namespace tarnwell
