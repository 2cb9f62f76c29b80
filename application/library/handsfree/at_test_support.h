// Test support: a parser context and line buffers for driving the codec from strings.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "application/library/handsfree/at_codec.h"

namespace handsfree::testing {

class AtCodecFixture : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kLineCapacity = 1100;

  void SetUp() override { ASSERT_EQ(HfAtInitContext(&context_), AT_STATUS_DONE); }

  // Decodes one line (without its line end) into message_; texts point into line_.
  AtStatus DecodeCommand(std::string_view line) { return Decode(line, &HfAtDecodeCommand); }
  AtStatus DecodeResult(std::string_view line) { return Decode(line, &HfAtDecodeResult); }

  // Encodes a message; the line, or the empty string with *status set on failure.
  std::string EncodeCommand(const AtMessage& message, AtStatus* status = nullptr) {
    return Encode(message, &HfAtEncodeCommand, status);
  }
  std::string EncodeResult(const AtMessage& message, AtStatus* status = nullptr) {
    return Encode(message, &HfAtEncodeResult, status);
  }

  static AtMessage Message(AtCode code) {
    AtMessage message{};
    message.code = code;
    return message;
  }

  AtParserContext context_{};
  AtMessage message_{};
  AtBuffer buffer_{};
  char line_[kLineCapacity]{};

 private:
  using Decoder = AtStatus (*)(AtMessage*, AtBuffer*, AtParserContext*);
  using Encoder = AtStatus (*)(AtBuffer*, AtParserContext*, const AtMessage*);

  AtStatus Decode(std::string_view line, Decoder decode) {
    if (line.size() >= kLineCapacity) return 255;
    std::memcpy(line_, line.data(), line.size());
    buffer_ = {line_, kLineCapacity, static_cast<std::uint16_t>(line.size()), 0};
    return decode(&message_, &buffer_, &context_);
  }

  std::string Encode(const AtMessage& message, Encoder encode, AtStatus* status) {
    char out[kLineCapacity];
    AtBuffer buffer{out, kLineCapacity, 0, 0};
    const AtStatus result = encode(&buffer, &context_, &message);
    if (status != nullptr) *status = result;
    return result == AT_STATUS_DONE ? std::string(out, buffer.length) : std::string();
  }
};

}  // namespace handsfree::testing
