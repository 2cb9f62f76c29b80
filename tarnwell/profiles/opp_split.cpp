/*
 * Cuts a received file into its outermost objects by reading it line by line and copying each
 * object's bytes unchanged into a temporary file. opp_split_objects drives the loop: LineReader
 * hands it lines, BeginOf recognises an opening line, and a stack of open kinds tells when the
 * outermost object has ended. The result is all or nothing, since a failure midway empties the
 * list and deletes the temporary files made so far.
 */
#include "tarnwell/profiles/opp_split.h"

#include <array>
#include <cctype>
#include <memory>
#include <string_view>

#include "tarnwell/config/file_layer.h"
#include "tarnwell/profiles/opp_file.h"
#include "tarnwell/profiles/opp_trace.h"

namespace tarnwell {

namespace {

constexpr std::size_t kLineLimit = 1023;

// The kind number, not the position in kKinds, indexes the accept settings: the vMessage entry
// stands third but has kind 3.
struct Kind {
  std::string_view begin;
  std::string_view end;
  DWORD kind;
  const char* extension;
};

constexpr std::array<Kind, 4> kKinds = {{
    {"BEGIN:VCARD", "END:VCARD", 0, "vcf"},
    {"BEGIN:VCALENDAR", "END:VCALENDAR", 1, "vcs"},
    {"BEGIN:VMSG", "END:VMSG", 3, "vmg"},
    {"BEGIN:VNOTE", "END:VNOTE", 2, "vnt"},
}};

// Only the line is upper-cased, so the prefix has to be given in capitals.
bool StartsNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  }
  return true;
}

const Kind* BeginOf(std::string_view line) {
  for (const Kind& k : kKinds) {
    if (StartsNoCase(line, k.begin)) return &k;
  }
  return nullptr;
}

bool IsBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Reads lines of at most kLineLimit bytes (a line ends after its line feed).
class LineReader {
 public:
  explicit LineReader(FILE* file) : m_file(file) {}
  // A longer line comes back in several pieces, which joined give the same bytes. The result is
  // false when no byte was left to read.
  bool Next(std::string* line) {
    line->clear();
    while (line->size() < kLineLimit) {
      if (m_at == m_size) {
        m_size = btReadFile(m_buffer, sizeof m_buffer, m_file);
        m_at = 0;
        if (m_size == 0) break;
      }
      const char c = static_cast<char>(m_buffer[m_at++]);
      *line += c;
      if (c == '\n') break;
    }
    return !line->empty();
  }

 private:
  FILE* m_file;
  BYTE m_buffer[4096];
  DWORD m_at = 0;
  DWORD m_size = 0;
};

struct FileCloser {
  void operator()(FILE* f) const { btCloseFile(f); }
};

}  // namespace

void OppSplitList::Free() {
  for (const OppSplitNode& node : m_nodes) {
    if (!node.path.empty()) btDeleteFile(node.path.c_str(), nullptr);
  }
  m_nodes.clear();
}

BOOL opp_split_objects(LPCWSTR path, const OppAcceptSettings& accept, OppSplitList* list) {
  if (!list) return FALSE;
  list->Free();
  std::unique_ptr<FILE, FileCloser> in(btOpenFile(path, u"rb", nullptr));
  if (!in) return FALSE;
  LineReader reader(in.get());
  std::unique_ptr<FILE, FileCloser> out;
  std::vector<const Kind*> open;  // the objects the line is in, outermost first
  std::string line;
  bool failed = false;
  while (!failed && reader.Next(&line)) {
    const Kind* begin = BeginOf(line);
    if (open.empty()) {
      if (!begin) {
        if (!IsBlank(line)) {
          failed = true;
          break;
        }
        // Blank lines between objects are skipped; those after an object stay with it, so that a
        // file of one object is kept as it came.
        if (out && btWriteFile(line.data(), static_cast<DWORD>(line.size()), out.get()) != line.size()) failed = true;
        continue;
      }
      std::unique_ptr<WCHAR[]> temp(opp_get_temp_filename());
      if (!temp) {
        failed = true;
        break;
      }
      // The node enters the list before its file is opened, so that Free also covers this path if
      // opening or writing fails.
      list->nodes().push_back({temp.get(), begin->kind, begin->extension, accept.kinds[begin->kind]});
      out.reset(btOpenFile(temp.get(), u"wb", nullptr));
      if (!out) {
        failed = true;
        break;
      }
      open.push_back(begin);
    } else if (begin) {
      open.push_back(begin);
    } else if (StartsNoCase(line, open.back()->end)) {
      // Only the END line of the innermost object closes anything: a vCard's END inside a vMessage
      // pops the vCard and leaves the message open.
      open.pop_back();
    }
    if (btWriteFile(line.data(), static_cast<DWORD>(line.size()), out.get()) != line.size()) {
      failed = true;
      break;
    }
  }
  // The last file has to be closed before Free deletes it or the caller reads and moves it.
  out.reset();
  if (failed) {
    list->Free();
    return FALSE;
  }
  return list->empty() ? FALSE : TRUE;
}

}  // namespace tarnwell
