// One machine's stack for the test programs that run an OBEX profile over the radio (obex_peer,
// the IrMC server's host): GKI, the BTU task with the OBEX engine, the stack driver (or the
// Windows stack's ports) and the one-second tick.
#pragma once

#include <thread>

#include "platform/base/types.h"
#include "tarnwell/stack/btu_layers.h"

namespace tarnwell::obex_testing {

class PeerStack {
 public:
  // True once the BTU task has started the OBEX engine.
  bool Start(bool windows);
  void Stop();
  // The radio's address.
  static void LocalAddress(BYTE* address);

 private:
  static inline void (*engineInit_)() = nullptr;
  static inline HANDLE g_ready = nullptr;
  tBTU_OBEX_LAYER layer_{};
  bool windows_ = false;
  HANDLE ready_ = nullptr;
  HANDLE stop_ = nullptr;
  std::thread ticker_;
};

}  // namespace tarnwell::obex_testing
