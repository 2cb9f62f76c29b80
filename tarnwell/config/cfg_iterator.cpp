/*
 * Lists the subkeys of one key, a name per call; GetNext and GetCount share the key that
 * EnsureOpen opens, but only GetNext moves the index, so counting does not disturb a walk.
 */
#include "tarnwell/config/cfg_iterator.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tarnwell {

CBTCfgIterator::CBTCfgIterator(const char* path, HKEY root) : m_path(path ? path : ""), m_root(root) {}

bool CBTCfgIterator::EnsureOpen() {
  if (!m_tried) {
    // Set before the result is known, so a failed open is not retried and the iterator stays empty
    // even if the path appears later.
    m_tried = true;
    m_key.Open(m_root, m_path, KEY_READ);
  }
  return static_cast<bool>(m_key);
}

BOOL CBTCfgIterator::GetNext(std::string& name) {
  if (!EnsureOpen()) return FALSE;
  // The reported length leaves out the terminator, hence the added 1 below.
  DWORD longest = 0;
  RegQueryInfoKeyA(m_key.get(), nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
  std::vector<char> buffer(std::max<DWORD>(longest + 1, BT_CFG_NAME_SIZE));
  DWORD size = static_cast<DWORD>(buffer.size());
  if (RegEnumKeyExA(m_key.get(), m_index, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return FALSE;
  // Stays put on failure.
  ++m_index;
  name.assign(buffer.data(), size);
  return TRUE;
}

DWORD CBTCfgIterator::GetCount() {
  DWORD count = 0;
  if (EnsureOpen())
    RegQueryInfoKeyA(m_key.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  return count;
}

BOOL CBTAutoConnectIterator::GetNextIndex(DWORD& number) {
  std::string name;
  if (!GetNext(name)) return FALSE;
  number = static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10));
  return TRUE;
}

}  // namespace tarnwell
