// The two role contexts of the OBEX engine (one client, one server per process), which begin with
// the shared connection record, and the transport binding's operations the roles call.
#pragma once

#include <atomic>
#include <cstdint>

#include "application/library/ftp/obex/lorrin_api.h"
#include "application/library/ftp/obex/obex_connection.h"

namespace lorrin {

using RoleHandler = void (*)(std::uint8_t event);

struct OBEX_SERVER {
  OBEX_CONN conn;
  RoleHandler op_handler;
  OBEX_EventCallback callback;
  std::uint8_t status;
  std::uint16_t total_len;
  std::uint8_t rsp_provider;
  std::uint32_t announced;
  std::uint8_t pending_event;
  wexlow::OBSTORE_OBJECT* object;
  std::uint32_t body_left;
  std::uint16_t hdr_len;
  std::uint8_t* hdr_buf;
  std::uint16_t hdr_cap;
  std::uint16_t send_off;
  std::uint8_t who_len;
  std::uint8_t who_block[24];
  std::int32_t target_index;
  OBEX_TARGET* targets[10];
  std::uint32_t timer;
  // The engine's own: bytes of a Target value collected, whether this PUT ever had an object,
  // the Body header size of the chunk being sent, and the time-out the timer thread reported.
  std::uint8_t target_have;
  bool object_accepted;
  std::uint16_t chunk_total;
  std::atomic<bool> timed_out;
};

struct OBEX_CLIENT {
  OBEX_CONN conn;
  RoleHandler op_handler;
  OBEX_EventCallback callback;
  std::uint8_t status;
  std::uint8_t next_cmd;
  std::uint16_t total_len;
  wexlow::OBSTORE_OBJECT* object;
  std::uint32_t body_left;
  std::uint16_t hdr_len;
  std::uint16_t hdr_cap;
  std::uint16_t send_off;
  std::uint8_t* hdr_buf;
  std::uint32_t timer;
  // The engine's own: the Connection ID bytes in front of the body chunk being sent, its Body
  // header size, and the time-out the timer thread reported.
  std::uint8_t cid_bytes;
  std::uint16_t chunk_total;
  std::atomic<bool> timed_out;
};

OBEX_SERVER& Server();
OBEX_CLIENT& Client();

// The roles' connection-event handlers and providers (set up by their init operations; tests
// that drive a context without a radio set them up the same way).
void ServerDispatch(std::uint8_t event);
void ClientDispatch(std::uint8_t event);
extern const OBEX_PROVIDER_OPS kServerProvider;
extern const OBEX_PROVIDER_OPS kClientProvider;

// Transport binding.
bool ClientTransportInit(std::uint8_t mask);
bool ServerTransportInit(std::uint8_t mask);
bool ClientTransportStop();
bool ServerTransportStop();

}  // namespace lorrin
