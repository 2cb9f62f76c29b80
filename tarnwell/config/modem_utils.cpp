/*
 * Fills a fixed table with the modems that the installer library reports and marks those whose
 * description contains "Duridodod". The constructor loads the table, and FindNext then searches it
 * by mark.
 */
#include "tarnwell/config/modem_utils.h"

#include <algorithm>
#include <cstring>

#include "platform/hosts/outside_exports.h"
#include "tarnwell/config/dll_utils.h"

namespace tarnwell {

// The library's records are copied byte for byte, so both layouts must have the same size.
static_assert(sizeof(BtModemRecord) == platform::hosts::kPortRecordSize);

CBtModemUtils::CBtModemUtils() { GetModems(); }

int CBtModemUtils::GetModems() {
  m_count = 0;
  for (Entry& entry : m_modems) entry = Entry{};
  CDllUtils hask("Hask.dll", FALSE, TRUE);
  const auto getModems = reinterpret_cast<platform::hosts::HaskGetModems>(hask.GetProc("Hask_GetModems"));
  if (!getModems) return 1;
  BYTE records[kMaxModems * sizeof(BtModemRecord)] = {};
  // Passes the capacity in and receives the number of modems. The result is capped at 16 below to
  // keep the loop within both arrays.
  DWORD count = kMaxModems;
  if (getModems(records, &count) != 0) return 1;
  m_count = static_cast<int>(std::min<DWORD>(count, kMaxModems));
  for (int i = 0; i < m_count; ++i) {
    BtModemRecord& modem = m_modems[i].modem;
    std::memcpy(&modem, records + i * sizeof(BtModemRecord), sizeof modem);
    modem.description[kModemTextSize - 1] = 0;  // a text that fills the record still ends
    m_modems[i].duridodod = std::strstr(modem.description, "Duridodod") ? 1 : 0;
  }
  return 0;
}

// A negative start counts as 0. A start at or past m_count skips the loop and gives kMaxModems.
int CBtModemUtils::FindNext(DWORD flag, int start) const {
  for (int i = std::max(start, 0); i < m_count; ++i)
    if (m_modems[i].duridodod == flag) return i;
  return kMaxModems;
}

}  // namespace tarnwell
