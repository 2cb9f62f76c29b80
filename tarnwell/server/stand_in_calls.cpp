#include "tarnwell/server/stand_in_calls.h"

#include <mutex>

namespace tarnwell::stand_in {

namespace {

std::mutex g_lock;
std::vector<std::string> g_calls;

}  // namespace

void Note(std::string call) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls.push_back(std::move(call));
}

std::vector<std::string> Take() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<std::string> calls;
  calls.swap(g_calls);
  return calls;
}

}  // namespace tarnwell::stand_in
