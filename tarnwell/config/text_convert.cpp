#include "tarnwell/config/text_convert.h"

#include <algorithm>
#include <vector>

#include "platform/base/text.h"
#include "platform/com/bstr.h"

namespace tarnwell {

int BtConvertCodePage(const char* text, UINT sourceCodePage, char* out, UINT targetCodePage, int outSize) {
  if (!out || outSize <= 0) return 0;
  out[0] = 0;
  if (!text) return 0;
  const int wideLength = MultiByteToWideChar(sourceCodePage, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (wideLength <= 0) return 0;
  std::vector<WCHAR> wide(static_cast<std::size_t>(wideLength));
  if (MultiByteToWideChar(sourceCodePage, MB_ERR_INVALID_CHARS, text, -1, wide.data(), wideLength) <= 0) return 0;
  const int written = WideCharToMultiByte(targetCodePage, 0, wide.data(), -1, out, outSize, nullptr, nullptr);
  if (written <= 0) {
    out[0] = 0;
    return 0;
  }
  return written - 1;
}

int BtConvertText(const char* text, UINT sourceCodePage, char* out, UINT targetCodePage, int outSize) {
  return BtConvertCodePage(text, sourceCodePage, out, targetCodePage, outSize);
}

BSTR BtConvertTextToBstr(const char* text, UINT sourceCodePage, BSTR* out, UINT targetCodePage, int size) {
  char buffer[260];
  BtConvertCodePage(text, sourceCodePage, buffer, targetCodePage, std::clamp(size, 1, 260));
  BSTR result = platform::com::AllocBstr(platform::text::AnsiToUtf16(buffer));
  if (out) *out = result;
  return result;
}

}  // namespace tarnwell
