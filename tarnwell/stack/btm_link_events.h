// The device manager's callbacks for link, SCO and profile events (codes 14 to 23 and 27 to 31):
// their registration with the read mask, and their dispatch on the reader thread.
#pragma once

#include "tarnwell/stack/btm_channel.h"

namespace tarnwell {

using tBTM_SCO_CB = void (*)(UINT16 sco_index);
using tBTM_SCO_IND_CB = void (*)(UINT16 value);
using tBTM_GNW_SERVER_CB = void (*)(const UINT8* bd_addr, UINT16 service_class, UINT16 handle, UINT8 connected,
                                    UINT16 server);
using tBTM_GNW_CLIENT_CB = void (*)(const UINT8* bd_addr, UINT16 handle, UINT32 status);
using tBTM_AUTO_CONNECT_CB = void (*)(const UINT8* bd_addr, UINT16 handle, UINT8 com_port, const UINT8* service_guid,
                                      const char* service_name, UINT8 connected);
using tBTM_HID_MGMT_CB = void (*)(const UINT8* bd_addr, UINT16 value1, UINT16 value2, UINT8 value3);
using tBTM_AV_MGMT_CB = void (*)(const UINT8* bd_addr, UINT16 value_a, UINT16 value_b, UINT8 value);
using tBTM_WIZARD_CB = void (*)(UINT8 value);
using tBTM_VOICE_DEMAND_CB = void (*)(const UINT8* bd_addr, UINT8 value1, UINT8 value2, UINT8 value3);
using tBTM_SCO_VOLUME_CB = void (*)(UINT16 sco_index, UINT8 value1, UINT8 value2);

// The link-up and link-down callbacks of one SCO index (0..2), as the SCO commands set them.
void btm_if_set_sco_callbacks(UINT16 sco_index, tBTM_SCO_CB up, tBTM_SCO_CB down);
void BTM_RegisterGnwServerCallback(tBTM_GNW_SERVER_CB cb);
void BTM_RegisterGnwClientCallback(tBTM_GNW_CLIENT_CB cb);
void BTM_RegisterAutoConnectCallback(tBTM_AUTO_CONNECT_CB cb);
void BTM_RegisterHidMgmtCb(tBTM_HID_MGMT_CB cb);
// which 0: callback A, otherwise callback B. In Windows-stack mode the callback joins a table of
// 16 (btm_if_av_mgmt_callbacks) and nothing reaches the driver.
void BTM_RegisterAvMgmtCb(tBTM_AV_MGMT_CB cb, UINT8 which);
void BTM_RegisterWizardEventCb(tBTM_WIZARD_CB cb);
void BTM_RegisterVoiceDemandCallback(tBTM_VOICE_DEMAND_CB cb);
// Always 0; an index above 2 changes nothing.
UINT8 BTM_SetScoSetVolCback(UINT16 sco_index, tBTM_SCO_VOLUME_CB cb);
void BTM_SetMsScoVolumeCallback(tBTM_SCO_VOLUME_CB cb);
tBTM_SCO_VOLUME_CB btm_if_ms_sco_volume_callback();

struct tBTM_AV_MGMT_ENTRY {
  tBTM_AV_MGMT_CB callback = nullptr;
  UINT8 which = 0;
};
inline constexpr int BTM_AV_MGMT_TABLE_SIZE = 16;
// The Windows-stack table of AV management callbacks (empty entries have no callback).
void btm_if_av_mgmt_callbacks(tBTM_AV_MGMT_ENTRY out[BTM_AV_MGMT_TABLE_SIZE]);

// One event record's data for codes 14 to 23 and 27 to 31 (reader thread); false for other codes.
bool btm_if_dispatch_link_event(UINT32 code, const UINT8* data);

namespace btm::testing {
void ResetLinkEvents();
}  // namespace btm::testing

}  // namespace tarnwell
