#include "platform/radio/sdp/sdp_request_handler.h"

#include <algorithm>
#include <utility>

#include "platform/radio/l2cap_channel.h"

namespace platform::radio::sdp {

namespace {

// A continuation state of ours: the answer's token and the offset of the next part.
constexpr std::size_t kStateSize = 8;
// What a response needs around its data: the header, and the longest continuation field.
constexpr std::size_t kResponseOverhead = kPduHeaderSize + 1 + kStateSize;

}  // namespace

Bytes SdpRequestHandler::Handle(ByteSpan request, std::uint16_t peerMtu) {
  const std::size_t mtu = std::max<std::size_t>(peerMtu, kL2capMinimumMtu);
  bytes::ByteReader in(request);
  const std::uint8_t id = in.U8();
  const std::uint16_t transaction = in.U16Be();
  const std::uint16_t length = in.U16Be();
  if (!in.ok() || length != in.remaining()) return BuildErrorPdu(transaction, SdpError::kInvalidPduSize);
  ByteSpan parameters = request.subspan(kPduHeaderSize);
  switch (static_cast<PduId>(id)) {
    case PduId::kServiceSearchRequest:
      return ServiceSearch(transaction, parameters, mtu);
    case PduId::kServiceAttributeRequest:
      return ServiceAttribute(transaction, parameters, mtu);
    case PduId::kServiceSearchAttributeRequest:
      return ServiceSearchAttribute(transaction, parameters, mtu);
    default:
      return BuildErrorPdu(transaction, SdpError::kInvalidSyntax);
  }
}

template <class MakeAnswer>
std::optional<SdpError> SdpRequestHandler::Begin(PduId request, ByteSpan fields, const Bytes& continuation,
                                                 MakeAnswer&& make) {
  if (continuation.empty()) {
    Pending pending;
    pending.request = request;
    pending.fields.assign(fields.begin(), fields.end());
    if (auto error = make(pending)) return error;
    pending.token = nextToken_++;
    pending_ = std::move(pending);
    return std::nullopt;
  }
  // Only the state handed out last, for the same request, continues.
  if (!pending_ || continuation.size() != kStateSize || pending_->request != request ||
      !std::equal(fields.begin(), fields.end(), pending_->fields.begin(), pending_->fields.end()) ||
      bytes::LoadU32Be(continuation.data()) != pending_->token ||
      bytes::LoadU32Be(continuation.data() + 4) != pending_->offset) {
    return SdpError::kInvalidContinuationState;
  }
  return std::nullopt;
}

ByteSpan SdpRequestHandler::NextPart(std::size_t room, Bytes& continuation) {
  const Bytes& answer = pending_->answer;
  const std::size_t offset = pending_->offset;
  const std::size_t size = std::min(room, answer.size() - offset);
  ByteSpan part(answer.data() + offset, size);
  continuation.clear();
  if (offset + size < answer.size()) {
    pending_->offset = offset + size;
    continuation.resize(kStateSize);
    bytes::StoreU32Be(continuation.data(), pending_->token);
    bytes::StoreU32Be(continuation.data() + 4, static_cast<std::uint32_t>(pending_->offset));
  }
  return part;
}

Bytes SdpRequestHandler::ServiceSearch(std::uint16_t transaction, ByteSpan parameters, std::size_t mtu) {
  bytes::ByteReader in(parameters);
  auto pattern = ReadSearchPattern(in);
  const std::uint16_t maxRecords = in.U16Be();
  const std::size_t fieldsEnd = in.position();
  auto continuation = ReadContinuation(in);
  if (!pattern || !continuation || !in.AtEnd() || maxRecords == 0) {
    return BuildErrorPdu(transaction, SdpError::kInvalidSyntax);
  }
  auto error = Begin(PduId::kServiceSearchRequest, parameters.first(fieldsEnd), *continuation, [&](Pending& pending) {
    auto handles = database_.Search(*pattern);
    if (handles.size() > maxRecords) handles.resize(maxRecords);
    pending.totalRecords = static_cast<std::uint16_t>(handles.size());
    for (std::uint32_t handle : handles) bytes::ByteWriter(pending.answer).U32Be(handle);
    return std::optional<SdpError>();
  });
  if (error) return BuildErrorPdu(transaction, *error);
  // Whole handles only.
  const std::size_t room = (mtu - kResponseOverhead - 4) / 4 * 4;
  Bytes next;
  const std::uint16_t total = pending_->totalRecords;
  ByteSpan part = NextPart(room, next);
  Bytes out;
  bytes::ByteWriter(out).U16Be(total).U16Be(static_cast<std::uint16_t>(part.size() / 4)).Bytes(part);
  AppendContinuation(out, next);
  if (next.empty()) pending_.reset();  // `part` points into it
  return BuildPdu(PduId::kServiceSearchResponse, transaction, out);
}

Bytes SdpRequestHandler::AttributeResponse(PduId response, std::uint16_t transaction, std::size_t room) {
  Bytes next;
  ByteSpan part = NextPart(room, next);
  Bytes out;
  bytes::ByteWriter(out).U16Be(static_cast<std::uint16_t>(part.size())).Bytes(part);
  AppendContinuation(out, next);
  if (next.empty()) pending_.reset();  // `part` points into it
  return BuildPdu(response, transaction, out);
}

Bytes SdpRequestHandler::ServiceAttribute(std::uint16_t transaction, ByteSpan parameters, std::size_t mtu) {
  bytes::ByteReader in(parameters);
  const std::uint32_t handle = in.U32Be();
  const std::uint16_t maxBytes = in.U16Be();
  auto ids = ReadAttributeIdList(in);
  const std::size_t fieldsEnd = in.position();
  auto continuation = ReadContinuation(in);
  if (!ids || !continuation || !in.AtEnd() || maxBytes < kMinAttributeByteCount) {
    return BuildErrorPdu(transaction, SdpError::kInvalidSyntax);
  }
  auto error = Begin(PduId::kServiceAttributeRequest, parameters.first(fieldsEnd), *continuation,
                     [&](Pending& pending) -> std::optional<SdpError> {
                       auto list = database_.AttributeList(handle, *ids);
                       if (!list) return SdpError::kInvalidRecordHandle;
                       pending.answer = std::move(*list);
                       return std::nullopt;
                     });
  if (error) return BuildErrorPdu(transaction, *error);
  return AttributeResponse(PduId::kServiceAttributeResponse, transaction,
                           std::min<std::size_t>(maxBytes, mtu - kResponseOverhead - 2));
}

Bytes SdpRequestHandler::ServiceSearchAttribute(std::uint16_t transaction, ByteSpan parameters, std::size_t mtu) {
  bytes::ByteReader in(parameters);
  auto pattern = ReadSearchPattern(in);
  const std::uint16_t maxBytes = in.U16Be();
  auto ids = ReadAttributeIdList(in);
  const std::size_t fieldsEnd = in.position();
  auto continuation = ReadContinuation(in);
  if (!pattern || !ids || !continuation || !in.AtEnd() || maxBytes < kMinAttributeByteCount) {
    return BuildErrorPdu(transaction, SdpError::kInvalidSyntax);
  }
  auto error = Begin(PduId::kServiceSearchAttributeRequest, parameters.first(fieldsEnd), *continuation,
                     [&](Pending& pending) {
                       // One attribute list per matching record; records with none of the ids are left out.
                       Bytes lists;
                       for (std::uint32_t handle : database_.Search(*pattern)) {
                         auto list = database_.AttributeList(handle, *ids);
                         if (list && list->size() > 2) lists.insert(lists.end(), list->begin(), list->end());
                       }
                       AppendHeader(pending.answer, ElementType::kSequence, lists.size());
                       pending.answer.insert(pending.answer.end(), lists.begin(), lists.end());
                       return std::optional<SdpError>();
                     });
  if (error) return BuildErrorPdu(transaction, *error);
  return AttributeResponse(PduId::kServiceSearchAttributeResponse, transaction,
                           std::min<std::size_t>(maxBytes, mtu - kResponseOverhead - 2));
}

}  // namespace platform::radio::sdp
