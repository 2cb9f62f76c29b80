// The OBEX packet codec: a header set plus the fixed fields of a request or response into one
// packet in a GKI buffer, and a received packet back into its fields and a header set.
#pragma once

#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {

// Where the packet bytes start in a transmit buffer, so that lower layers can prepend theirs.
inline constexpr UINT16 OBEX_TX_DATA_OFFSET = 14;
// The GKI pool of transmit packets.
inline constexpr UINT8 OBEX_TX_POOL = 3;

// A packet in transit and what was parsed from it.
struct tOBEX_PACKET {
  UINT8 final;              // received: the code had bit 7; to send: asks for the final bit
  UINT8 setpath_backup;     // SETPATH flags bit 0
  UINT8 setpath_no_create;  // SETPATH flags bit 1
  tOBEX_HEADERS* p_hdrs;    // headers received, or still to be sent
  BT_HDR* p_packet;         // the packet being received or sent
  UINT16 packet_len;        // the packet's length field
  UINT8 opcode;             // request code without the final bit
  tOBEX_RSP_CODE rsp_code;  // response code without the final bit
  // Received: 1 for an error response (0x30 and above). Composed by a server: the refusal flag.
  UINT8 rsp_class;
};

// The part of a client or server session that the codec reads.
struct tOBEX_CONN {
  UINT8 in_use;
  UINT8 use_conn_id;  // requests other than CONNECT and responses other than to CONNECT carry it
  UINT16 tx_limit;    // the peer's maximum packet length, never above 64000
  UINT16 local_mtu;   // announced in CONNECT requests and responses
  UINT32 conn_id;
  tOBEX_PACKET tx;
  tOBEX_PACKET rx;  // a response answers a CONNECT when rx.opcode is CONNECT
};

// The bytes of a packet held in a GKI message buffer.
inline BYTE* obex_packet_data(BT_HDR* p_msg) { return reinterpret_cast<BYTE*>(p_msg + 1) + p_msg->offset; }

// Builds the request of p_conn->tx (opcode, final, SETPATH flags, headers) in a new transmit
// packet. 0, OBEX_ERROR when no packet is free or the opcode is unknown, or the header encoder's
// status. Headers that do not fit stay in tx.p_hdrs and the request loses its final bit.
tOBEX_STATUS obex_encode_request(tOBEX_CONN* p_conn);
// Builds the response of p_conn->tx (rsp_code, headers) to the request recorded in p_conn->rx.
// An OK response whose headers do not all fit goes out as CONTINUE.
tOBEX_STATUS obex_encode_response(tOBEX_CONN* p_conn);

// Parses the request in p_pkt->p_packet. 0, OBEX_ERROR (malformed), OBEX_ERR_RESOURCES or
// OBEX_ERR_HEADER. *p_peer_mtu receives the maximum packet length of a CONNECT, else 0.
tOBEX_STATUS obex_decode_request(tOBEX_PACKET* p_pkt, UINT16* p_peer_mtu);
// Parses the response in p_pkt->p_packet. The caller says whether it answers a CONNECT (it knows
// the request it sent); *p_connect tells whether the CONNECT fields were there and read, and
// *p_peer_mtu receives the peer's maximum packet length from them (else 0).
tOBEX_STATUS obex_decode_response(tOBEX_PACKET* p_pkt, BOOLEAN answers_connect, UINT16* p_peer_mtu,
                                  BOOLEAN* p_connect);

// The most application parameters, and value bytes among them, that one received packet may
// carry; a packet with more is refused as a bad header (OBEX_ERR_HEADER) and keeps none of them.
// Every parameter takes a GKI buffer, and every second one past the third a chained block, so
// without a limit one small packet of empty triplets from any peer could empty the pools. A tag
// appears at most once in a request, and no request of the OBEX profiles carries more than about
// a dozen (phone-book access defines nine tags, the richest message-listing requests of message
// access thirteen): 32 leaves room for later versions. Values are at most 255 bytes and only
// texts (search values, recipient and originator filters) come near that; three of them with the
// short numbers and masks of the rest stay below 1024 bytes.
inline constexpr UINT32 OBEX_MAX_RX_APP_PARAMS = 32;
inline constexpr UINT32 OBEX_MAX_RX_APP_PARAM_BYTES = 1024;

// The header loops of the four above.
tOBEX_STATUS obex_decode_headers(tOBEX_PACKET* p_pkt, const BYTE* p_data, UINT32 len);
tOBEX_STATUS obex_encode_headers(tOBEX_CONN* p_conn);

// Takes a transmit packet from pool 3 with its data at OBEX_TX_DATA_OFFSET into p_conn->tx; null
// when the pool is empty.
BT_HDR* obex_alloc_tx_packet(tOBEX_CONN* p_conn);

// True (too big) when a packet of len bytes would exceed the transmit limit.
BOOLEAN obex_check_mtu(const tOBEX_CONN* p_conn, UINT32 len);

// Frees the record's header set and packet and zeroes it.
void obex_reset_packet(tOBEX_PACKET* p_pkt);

}  // namespace tarnwell
