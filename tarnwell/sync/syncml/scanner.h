// The token stream that the decoder reads: start tags, end tags, empty elements and character
// data, each tag resolved to its tag id and code page. The XML and the WBXML scanner produce it
// behind one interface.
#pragma once

#include "tarnwell/sync/syncml/elements.h"

namespace tarnwell {

inline constexpr LONG SMLTK_TOK_NONE = 0;  // after a push back
inline constexpr LONG SMLTK_TOK_START = 1;
inline constexpr LONG SMLTK_TOK_END = 2;
inline constexpr LONG SMLTK_TOK_EMPTY = 3;
inline constexpr LONG SMLTK_TOK_PCDATA = 4;

struct tSMLTK_TOKEN {
  LONG kind;
  LONG tag;       // kinds 1 to 3
  LONG codePage;  // code page of the tag
  // Kind 4: the character data. The scanner keeps ownership until a reader takes it (sets the
  // field to null); data not taken is released by the next read.
  tSMLTK_PCDATA* pcdata;
  const BYTE* start;  // where the token began, for pushing it back
};

// The scanner interface: next token, destroy, push back, set buffer, get position.
class tSMLTK_SCANNER {
 public:
  virtual ~tSMLTK_SCANNER();
  tSMLTK_SCANNER(const tSMLTK_SCANNER&) = delete;
  tSMLTK_SCANNER& operator=(const tSMLTK_SCANNER&) = delete;

  // Reads the next token into `token`; 0 or an error code.
  virtual tSMLTK_RET NextToken() = 0;
  // Releases the scanner and its state.
  void Destroy() { delete this; }
  // Sets the position back to the current token's start; the next read returns it again.
  virtual tSMLTK_RET PushBack() = 0;
  // Gives the scanner a new position and end (the buffer under it has moved).
  void SetBuffer(const BYTE* position, const BYTE* end) {
    pos_ = position;
    end_ = end;
  }
  const BYTE* GetPosition() const { return pos_; }

  tSMLTK_TOKEN token{};
  LONG charset = 0;      // of a WBXML head
  LONG publicId = 0;     // of a WBXML head; 0 when given as a string-table reference
  bool pastEnd = false;  // set when a read would have passed the end of the data

 protected:
  tSMLTK_SCANNER(const BYTE* position, const BYTE* end) : pos_(position), end_(end) {}
  // Releases character data the reader did not take and clears the token.
  void ClearToken(const BYTE* start);
  // A read that would pass the end of the data.
  tSMLTK_RET PastEnd() {
    pastEnd = true;
    return SMLTK_ERR_END_OF_BUFFER;
  }

  const BYTE* pos_;  // next byte to read
  const BYTE* end_;  // end of the data
};

// A growable stack of tag ids (capacity and growth step 10). A push beyond
// SMLTK_TAG_STACK_MAX_DEPTH fails like an allocation: no real document nests that deep.
inline constexpr LONG SMLTK_TAG_STACK_MAX_DEPTH = 64;

class tSMLTK_TAG_STACK {
 public:
  tSMLTK_TAG_STACK() = default;
  ~tSMLTK_TAG_STACK();
  tSMLTK_TAG_STACK(const tSMLTK_TAG_STACK&) = delete;
  tSMLTK_TAG_STACK& operator=(const tSMLTK_TAG_STACK&) = delete;

  // Prepares the stack; SMLTK_ERR_BLOCK_NOT_FOUND for a capacity of 0 or less.
  tSMLTK_RET Init(LONG capacity = 10);
  tSMLTK_RET Top(LONG* tag) const;
  tSMLTK_RET Pop(LONG* tag);
  tSMLTK_RET Push(LONG tag);
  LONG Depth() const { return depth_; }

 private:
  LONG* tags_ = nullptr;
  LONG depth_ = 0;
  LONG capacity_ = 0;
  LONG step_ = 10;
};

// Creates a scanner over [*position, end) and reads the document head; on success advances
// *position past the head. On failure nothing is kept and the code returned.
tSMLTK_RET smltk_XmlScannerCreate(const BYTE* end, const BYTE** position, tSMLTK_SCANNER** scanner);
tSMLTK_RET smltk_WbxmlScannerCreate(const BYTE* end, const BYTE** position, tSMLTK_SCANNER** scanner);

// A WBXML scanner for a device-information document: tags of WBXML page 0 are read in the
// DevInf code page.
tSMLTK_RET smltk_WbxmlDevInfScannerCreate(const BYTE* end, const BYTE** position, tSMLTK_SCANNER** scanner);

}  // namespace tarnwell
