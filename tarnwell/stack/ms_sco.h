// The Windows-stack SCO control blocks: three voice links over the AV add-on driver, block n
// serving SCO index n + 3, found by address. The add-on driver's channel and the poll thread of
// each block come with the audio data layer; until then a block holds its address, callbacks and
// state, and has no driver handle.
#pragma once

#include "platform/radio/drivers/zynavdt_codes.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/btm_link_events.h"

namespace tarnwell {

inline constexpr int MS_SCO_BLOCKS = 3;
inline constexpr UINT16 MS_SCO_FIRST_INDEX = 3;
// The add-on driver's SCO and sniff requests.
inline constexpr DWORD ZYNAVDT_SCO_SET_PARS = platform::radio::drivers::zynavdt::kScoSetParameters;
inline constexpr DWORD ZYNAVDT_SCO_OPEN_CHANNEL = platform::radio::drivers::zynavdt::kScoOpenChannel;
inline constexpr DWORD ZYNAVDT_CANCEL_SNIFF = platform::radio::drivers::zynavdt::kCancelSniff;

struct tMS_SCO_CB {
  bool in_use = false;
  BD_ADDR bd_addr = {};
  HANDLE device = INVALID_HANDLE_VALUE;  // the add-on driver's handle of the channel
  tBTM_SCO_CB up_cb = nullptr;
  tBTM_SCO_CB down_cb = nullptr;
  UINT8 is_orig = 0;
  UINT8 state = 0;  // 1: opening, or waiting for the remote side
  bool connected = false;
};

tMS_SCO_CB* ms_sco_find(const BD_ADDR bd_addr);
// The block's number (0..2).
int ms_sco_block_number(const tMS_SCO_CB* block);
tMS_SCO_CB* ms_sco_block(int number);
// 1 when a block for the address exists or was made now, 0 when none is free.
BOOL ms_sco_read_thread_start(const BD_ADDR bd_addr);
// Deletes the address's block; 1 also when there is none.
BOOL ms_sco_read_thread_stop(const BD_ADDR bd_addr);
void ms_sco_close_channel(tMS_SCO_CB* block);
void ms_sco_delete(tMS_SCO_CB* block, bool wait);

// The any-device link: its callbacks and the caller's SCO-index variable, stored by the SCO
// create command for the all-0xFF address.
struct tMS_SCO_ANY {
  tBTM_SCO_CB up_cb = nullptr;
  tBTM_SCO_CB down_cb = nullptr;
  UINT16* p_sco_index = nullptr;
};
void ms_sco_set_any(const tMS_SCO_ANY& any);
tMS_SCO_ANY ms_sco_any();

namespace ms::testing {
void ResetSco();
}  // namespace ms::testing

}  // namespace tarnwell
