// The modems that Windows knows, through the installer library Hask, each marked when it is one
// of the radio's own ("Duridodod" in its description), so that the dial-up and fax services can
// pick a local modem or the radio's.
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

inline constexpr int kMaxModems = 16;
inline constexpr DWORD kModemTextSize = 520;

struct BtModemRecord {
  char description[kModemTextSize];
  DWORD comPort;
};

class CBtModemUtils {
 public:
  // Loads the list.
  CBtModemUtils();
  virtual ~CBtModemUtils() = default;
  CBtModemUtils(const CBtModemUtils&) = delete;
  CBtModemUtils& operator=(const CBtModemUtils&) = delete;

  // 0 on success; 1 without the library or its export, or when the export fails (the list is
  // empty then).
  int GetModems();
  int Refresh() { return GetModems(); }
  // The first index at or after start whose flag equals the value; kMaxModems when none.
  int FindNext(DWORD flag, int start) const;

  int m_count = 0;
  struct Entry {
    DWORD duridodod = 0;
    BtModemRecord modem{};
  } m_modems[kMaxModems]{};
};

}  // namespace tarnwell
