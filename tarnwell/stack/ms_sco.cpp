#include "tarnwell/stack/ms_sco.h"

#include <cstring>
#include <mutex>

#include "platform/kernel/handles.h"

namespace tarnwell {

namespace {

std::mutex g_msScoLock;
tMS_SCO_CB g_msScoBlocks[MS_SCO_BLOCKS];
tMS_SCO_ANY g_msScoAny;

}  // namespace

tMS_SCO_CB* ms_sco_find(const BD_ADDR bd_addr) {
  std::lock_guard<std::mutex> guard(g_msScoLock);
  for (auto& block : g_msScoBlocks)
    if (block.in_use && std::memcmp(block.bd_addr, bd_addr, 6) == 0) return &block;
  return nullptr;
}

int ms_sco_block_number(const tMS_SCO_CB* block) { return static_cast<int>(block - g_msScoBlocks); }

tMS_SCO_CB* ms_sco_block(int number) {
  return number >= 0 && number < MS_SCO_BLOCKS ? &g_msScoBlocks[number] : nullptr;
}

BOOL ms_sco_read_thread_start(const BD_ADDR bd_addr) {
  if (ms_sco_find(bd_addr)) return TRUE;
  std::lock_guard<std::mutex> guard(g_msScoLock);
  for (auto& block : g_msScoBlocks) {
    if (block.in_use) continue;
    block = tMS_SCO_CB{};
    block.in_use = true;
    std::memcpy(block.bd_addr, bd_addr, 6);
    return TRUE;
  }
  return FALSE;
}

BOOL ms_sco_read_thread_stop(const BD_ADDR bd_addr) {
  if (tMS_SCO_CB* block = ms_sco_find(bd_addr)) ms_sco_delete(block, true);
  return TRUE;
}

void ms_sco_close_channel(tMS_SCO_CB* block) {
  std::lock_guard<std::mutex> guard(g_msScoLock);
  if (!block->in_use || !block->connected) return;
  block->connected = false;
}

void ms_sco_delete(tMS_SCO_CB* block, bool) {
  std::lock_guard<std::mutex> guard(g_msScoLock);
  if (block->device != INVALID_HANDLE_VALUE) CloseHandle(block->device);
  *block = tMS_SCO_CB{};
}

void ms_sco_set_any(const tMS_SCO_ANY& any) {
  std::lock_guard<std::mutex> guard(g_msScoLock);
  g_msScoAny = any;
}

tMS_SCO_ANY ms_sco_any() {
  std::lock_guard<std::mutex> guard(g_msScoLock);
  return g_msScoAny;
}

namespace ms::testing {
void ResetSco() {
  for (auto& block : g_msScoBlocks)
    if (block.in_use) ms_sco_delete(&block, true);
  ms_sco_set_any(tMS_SCO_ANY{});
}
}  // namespace ms::testing

}  // namespace tarnwell
