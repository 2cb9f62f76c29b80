#include "platform/radio/sdp/sdp_pdu.h"

namespace platform::radio::sdp {

namespace {

// The body of a sequence element at the reader's position; the reader moves past it.
std::optional<ByteSpan> ReadSequenceBody(bytes::ByteReader& in) {
  auto rest = in.Take(in.remaining());
  auto header = ReadElementHeader(rest);
  if (!header || header->type != ElementType::kSequence) return std::nullopt;
  in.Seek(in.position() - rest.size() + header->TotalSize());
  return rest.subspan(header->headerSize, header->dataSize);
}

}  // namespace

Bytes BuildPdu(PduId id, std::uint16_t transaction, ByteSpan parameters) {
  Bytes pdu;
  pdu.reserve(kPduHeaderSize + parameters.size());
  bytes::ByteWriter(pdu)
      .U8(static_cast<std::uint8_t>(id))
      .U16Be(transaction)
      .U16Be(static_cast<std::uint16_t>(parameters.size()))
      .Bytes(parameters);
  return pdu;
}

Bytes BuildErrorPdu(std::uint16_t transaction, SdpError error) {
  std::uint8_t code[2];
  bytes::StoreU16Be(code, static_cast<std::uint16_t>(error));
  return BuildPdu(PduId::kErrorResponse, transaction, code);
}

void AppendSearchPattern(Bytes& out, const std::vector<Uuid>& pattern) {
  DataElement sequence = DataElement::Sequence({});
  for (const Uuid& uuid : pattern) sequence.members.push_back(DataElement::ShortestUuid(uuid));
  AppendEncoded(out, sequence);
}

void AppendAttributeIdList(Bytes& out, const std::vector<AttributeRange>& ids) {
  DataElement sequence = DataElement::Sequence({});
  for (const AttributeRange& range : ids) {
    sequence.members.push_back(range.first == range.last
                                   ? DataElement::Uint16(range.first)
                                   : DataElement::Uint32(std::uint32_t{range.first} << 16 | range.last));
  }
  AppendEncoded(out, sequence);
}

void AppendContinuation(Bytes& out, ByteSpan state) {
  out.push_back(static_cast<std::uint8_t>(state.size()));
  out.insert(out.end(), state.begin(), state.end());
}

std::optional<std::vector<Uuid>> ReadSearchPattern(bytes::ByteReader& in) {
  auto body = ReadSequenceBody(in);
  if (!body) return std::nullopt;
  std::vector<Uuid> pattern;
  while (!body->empty()) {
    auto header = ReadElementHeader(*body);
    if (!header || header->type != ElementType::kUuid || pattern.size() == kMaxPatternUuids) return std::nullopt;
    pattern.push_back(*Uuid::FromBytes(body->subspan(header->headerSize, header->dataSize)));
    *body = body->subspan(header->TotalSize());
  }
  if (pattern.empty()) return std::nullopt;
  return pattern;
}

std::optional<std::vector<AttributeRange>> ReadAttributeIdList(bytes::ByteReader& in) {
  auto body = ReadSequenceBody(in);
  if (!body) return std::nullopt;
  std::vector<AttributeRange> ids;
  while (!body->empty()) {
    auto header = ReadElementHeader(*body);
    if (!header || header->type != ElementType::kUnsigned) return std::nullopt;
    const std::uint8_t* data = body->data() + header->headerSize;
    if (header->dataSize == 2) {
      const std::uint16_t id = bytes::LoadU16Be(data);
      ids.push_back({id, id});
    } else if (header->dataSize == 4) {
      AttributeRange range{bytes::LoadU16Be(data), bytes::LoadU16Be(data + 2)};
      if (range.first > range.last) return std::nullopt;
      ids.push_back(range);
    } else {
      return std::nullopt;
    }
    *body = body->subspan(header->TotalSize());
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

std::optional<Bytes> ReadContinuation(bytes::ByteReader& in) {
  const std::uint8_t length = in.U8();
  auto state = in.Take(length);
  if (!in.ok() || length > kMaxContinuationBytes) return std::nullopt;
  return Bytes(state.begin(), state.end());
}

std::optional<SearchResponse> ParseSearchResponse(ByteSpan parameters) {
  bytes::ByteReader in(parameters);
  SearchResponse response;
  response.totalRecords = in.U16Be();
  const std::uint16_t current = in.U16Be();
  if (!in.ok() || current > response.totalRecords) return std::nullopt;
  for (std::uint16_t i = 0; i < current && in.ok(); ++i) response.handles.push_back(in.U32Be());
  auto continuation = ReadContinuation(in);
  if (!continuation || !in.AtEnd()) return std::nullopt;
  response.continuation = std::move(*continuation);
  return response;
}

std::optional<AttributeResponse> ParseAttributeResponse(ByteSpan parameters) {
  bytes::ByteReader in(parameters);
  const std::uint16_t count = in.U16Be();
  AttributeResponse response;
  response.listBytes = in.Take(count);
  auto continuation = ReadContinuation(in);
  if (!continuation || !in.AtEnd()) return std::nullopt;
  response.continuation = std::move(*continuation);
  return response;
}

}  // namespace platform::radio::sdp
