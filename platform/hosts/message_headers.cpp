#include "platform/hosts/message_headers.h"

#include <mutex>

// glib defines TRUE and FALSE as macros; nothing of the platform follows.
#include <gmime/gmime.h>

namespace platform::hosts::mail {

std::optional<std::string> RootHeader(const std::string& source, const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  // Only the header block is parsed: the body does not change a root header.
  std::size_t end = source.find("\r\n\r\n");
  if (end == std::string::npos) end = source.find("\n\n");
  const std::string block = end == std::string::npos ? source : source.substr(0, end + 2);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(block.data(), block.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  std::optional<std::string> value;
  if (message) {
    if (const char* text = g_mime_object_get_header(GMIME_OBJECT(message), name.c_str())) value = text;
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return value;
}

}  // namespace platform::hosts::mail
