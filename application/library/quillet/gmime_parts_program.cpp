// The stored messages as GMime (libgmime-3.0) reads them, for the tests: each leaf part of the
// message file on one line, "<type>/<subtype> <disposition or -> <file name or -> <decoded bytes>".
//
//   gmime_parts <message file>
#include <cstdio>

// glib defines TRUE and FALSE as macros.
#include <gmime/gmime.h>

namespace {

void PrintPart(GMimeObject*, GMimeObject* object, gpointer) {
  if (!GMIME_IS_PART(object)) return;
  GMimePart* part = GMIME_PART(object);
  GMimeContentType* type = g_mime_object_get_content_type(object);
  const char* disposition = g_mime_object_get_disposition(object);
  const char* name = g_mime_part_get_filename(part);
  gint64 size = 0;
  if (GMimeDataWrapper* content = g_mime_part_get_content(part)) {
    GMimeStream* memory = g_mime_stream_mem_new();
    size = g_mime_data_wrapper_write_to_stream(content, memory);
    g_object_unref(memory);
  }
  std::printf("%s/%s %s %s %lld\n", g_mime_content_type_get_media_type(type),
              g_mime_content_type_get_media_subtype(type), disposition ? disposition : "-", name ? name : "-",
              static_cast<long long>(size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_mime_init();
  GMimeStream* stream = g_mime_stream_file_open(argv[1], "rb", nullptr);
  if (!stream) return 1;
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  if (!message) return 1;
  g_mime_message_foreach(message, PrintPart, nullptr);
  g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
  return 0;
}
