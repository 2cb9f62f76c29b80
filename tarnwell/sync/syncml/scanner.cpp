#include "tarnwell/sync/syncml/scanner.h"

#include "tarnwell/sync/syncml/smltk_util.h"

namespace tarnwell {

tSMLTK_SCANNER::~tSMLTK_SCANNER() { smltk_FreePcdata(token.pcdata); }

void tSMLTK_SCANNER::ClearToken(const BYTE* start) {
  smltk_FreePcdata(token.pcdata);
  token = tSMLTK_TOKEN{};
  token.start = start;
}

tSMLTK_TAG_STACK::~tSMLTK_TAG_STACK() { smltk_Free(tags_); }

tSMLTK_RET tSMLTK_TAG_STACK::Init(LONG capacity) {
  if (capacity <= 0) return SMLTK_ERR_BLOCK_NOT_FOUND;
  auto* tags = static_cast<LONG*>(smltk_Malloc(sizeof(LONG) * static_cast<size_t>(capacity)));
  if (tags == nullptr) return SMLTK_ERR_NO_MEMORY;
  smltk_Free(tags_);
  tags_ = tags;
  capacity_ = capacity;
  step_ = capacity;
  depth_ = 0;
  return SMLTK_OK;
}

tSMLTK_RET tSMLTK_TAG_STACK::Top(LONG* tag) const {
  if (depth_ == 0 || tag == nullptr) return SMLTK_ERR_WRONG_USAGE;
  *tag = tags_[depth_ - 1];
  return SMLTK_OK;
}

tSMLTK_RET tSMLTK_TAG_STACK::Pop(LONG* tag) {
  if (depth_ == 0) return SMLTK_ERR_WRONG_USAGE;
  --depth_;
  if (tag != nullptr) *tag = tags_[depth_];
  if (capacity_ - depth_ > step_ && capacity_ > step_) {
    auto* smaller = static_cast<LONG*>(smltk_Realloc(tags_, sizeof(LONG) * static_cast<size_t>(capacity_ - step_)));
    if (smaller != nullptr) {
      tags_ = smaller;
      capacity_ -= step_;
    }
  }
  return SMLTK_OK;
}

tSMLTK_RET tSMLTK_TAG_STACK::Push(LONG tag) {
  if (tags_ == nullptr || depth_ >= SMLTK_TAG_STACK_MAX_DEPTH) return SMLTK_ERR_NO_MEMORY;
  if (depth_ == capacity_) {
    auto* larger = static_cast<LONG*>(smltk_Realloc(tags_, sizeof(LONG) * static_cast<size_t>(capacity_ + step_)));
    if (larger == nullptr) return SMLTK_ERR_NO_MEMORY;
    tags_ = larger;
    capacity_ += step_;
  }
  tags_[depth_++] = tag;
  return SMLTK_OK;
}

}  // namespace tarnwell
