/*
 * Decides whether a device may be reported, cheapest exemptions first: a paired device passes at
 * once, then the name rule applies, and only then are the stored filters read one by one until one
 * admits it. The configuration is read again on every call, so a saved change counts from the next
 * device.
 */
#include "tarnwell/server/inquiry_filter.h"

#include <cstring>
#include <string>

#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/filter_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

// An entry that cannot be read still uses up one of the sixteen turns.
constexpr int kMaxFilters = 16;

bool FilterAdmits(const CBTInquiryFilterCfg& filter, const BD_ADDR address, const DEV_CLASS devClass) {
  if (filter.m_type == 1 && std::memcmp(filter.m_bdAddr, address, sizeof(BD_ADDR)) == 0) return true;
  // Class bytes 04 02 0C give major 2 and minor 0x0C; the masks drop the service bits and the
  // format bits.
  const DWORD major = devClass[1] & 0x1F;
  const DWORD minor = devClass[2] & 0xFC;
  return filter.m_majorClass == major && (filter.m_minorClass == 0 || filter.m_minorClass == minor);
}

}  // namespace

BOOL CRemDevNotification::PassesFilter(const BD_ADDR address, const DEV_CLASS devClass, const char* name) {
  BD_ADDR local{};
  BTM_ReadLocalBdAddr(local);
  if (IsDevicePaired(address, local)) return TRUE;
  CBTInquiryCfg inquiry;
  inquiry.Read();
  if ((!name || !name[0]) && !inquiry.m_reportNotNamedDevices) return FALSE;
  if (!inquiry.m_useInquiryFilters) return TRUE;
  CBTInquiryFilterCfgIterator filters;
  std::string subkey;
  for (int i = 0; i < kMaxFilters && filters.GetNext(subkey); ++i) {
    CBTInquiryFilterCfg filter(subkey.c_str());
    if (filter.Read() != ERROR_SUCCESS) continue;
    if (FilterAdmits(filter, address, devClass)) return TRUE;
  }
  // Also reached when filters are on but none is stored.
  TracePrintf(TRACE_TYPE_GENERIC, "Device [%02X:%02X:%02X:%02X:%02X:%02X] filtered out", address[0], address[1],
              address[2], address[3], address[4], address[5]);
  TracePrintf(TRACE_TYPE_GENERIC, "    Class [%02X,%02X]", devClass[1], devClass[2]);
  return FALSE;
}

}  // namespace tarnwell
