#include "tarnwell/stack/obex/sec_oapp_request.h"

#include <atomic>

namespace tarnwell {
namespace {
std::atomic<tSEC_OAPP_AUTH_HANDLER> g_handler{nullptr};
}  // namespace

void SecOappSetAuthenticationHandler(tSEC_OAPP_AUTH_HANDLER p_handler) { g_handler = p_handler; }

BOOL SecOappAuthenticationRequest(const SecOappAuthQuestion& question) {
  const tSEC_OAPP_AUTH_HANDLER handler = g_handler;
  return handler != nullptr ? handler(question) : FALSE;
}

}  // namespace tarnwell
