// Reads arbitrary bytes as the values of a call, as a process reads what another one sent.
#include <cstddef>
#include <cstdint>

#include "platform/com/variant.h"
#include "platform/com/wire.h"

namespace {

// Interface pointers are refused: nothing here exports objects.
class NoObjects final : public platform::com::wire::ObjectCodec {
 public:
  void WriteObject(platform::com::ByteWriter& out, IUnknown*) override { out.U8(0); }
  bool ReadObject(platform::com::ByteReader& in, IUnknown** object) override {
    *object = nullptr;
    return in.U8() == 0 && in.ok();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::com::ByteReader in(data, size);
  NoObjects codec;
  for (int i = 0; i < 16 && !in.AtEnd(); ++i) {
    VARIANT value;
    VARTYPE byref = VT_EMPTY;
    if (!platform::com::wire::ReadVariant(in, &value, codec, &byref)) break;
    // What was read writes out again.
    std::vector<std::uint8_t> again;
    platform::com::ByteWriter out(again);
    platform::com::wire::WriteVariant(out, value, codec);
    VariantClear(&value);
  }
  return 0;
}
