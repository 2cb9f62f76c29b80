#include "platform/crypt/key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/base/bytes.h"
#include "platform/base/machine.h"
#include "platform/crypt/crypt.h"

namespace platform::crypt {

namespace {

namespace fs = std::filesystem;

constexpr char kKeyFile[] = "exchange.key";
// Key file: "TWXK", format version, algorithm, the key.
constexpr BYTE kMagic[4] = {'T', 'W', 'X', 'K'};
constexpr DWORD kFormatVersion = 1;
constexpr std::size_t kKeyFileSize = 12 + kKeySize;

std::string EscapedName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') {
      out += static_cast<char>(u - 'A' + 'a');
    } else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == ' ' || u == '_' || u == '-' ||
               (u == '.' && !out.empty())) {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    }
  }
  return out;
}

fs::path StoreFolder(Scope scope) {
  return MachineRoot() / "keys" / (scope == Scope::Machine ? "machine" : "user");
}

fs::path ContainerFolder(Scope scope, std::string_view name) { return StoreFolder(scope) / EscapedName(name); }

// The store's folders exist with owner-only access.
bool MakeStoreFolders(Scope scope) {
  const fs::path keys = MachineRoot() / "keys";
  for (const fs::path& folder : {keys, StoreFolder(scope)}) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool WriteAll(int fd, const BYTE* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool RandomBytes(BYTE* out, std::size_t size) {
  return size == 0 || RAND_bytes(out, static_cast<int>(size)) == 1;
}

void Wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

HRESULT CreateContainer(Scope scope, std::string_view name) {
  if (!MakeStoreFolders(scope)) return NTE_FAIL;
  if (mkdir(ContainerFolder(scope, name).c_str(), 0700) == 0) return S_OK;
  return errno == EEXIST ? NTE_EXISTS : NTE_FAIL;
}

bool ContainerExists(Scope scope, std::string_view name) {
  struct stat st {};
  return lstat(ContainerFolder(scope, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HRESULT DeleteContainer(Scope scope, std::string_view name) {
  const fs::path folder = ContainerFolder(scope, name);
  if (!ContainerExists(scope, name)) return NTE_BAD_KEYSET;
  std::error_code ec;
  fs::remove_all(folder, ec);
  return ec ? NTE_FAIL : S_OK;
}

HRESULT ReadExchangeKey(Scope scope, std::string_view name, KeyBytes& key) {
  if (!ContainerExists(scope, name)) return NTE_BAD_KEYSET;
  Fd fd(open((ContainerFolder(scope, name) / kKeyFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? NTE_NO_KEY : NTE_FAIL;
  BYTE file[kKeyFileSize + 1];
  std::size_t got = 0;
  while (got < sizeof file) {
    const ssize_t n = read(fd.get(), file + got, sizeof file - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NTE_FAIL;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes::ByteReader reader(file, got);
  const auto magic = reader.Take(4);
  const bool valid = got == kKeyFileSize && std::equal(magic.begin(), magic.end(), kMagic) &&
                     reader.U32Le() == kFormatVersion && reader.U32Le() == CALG_AES_256;
  if (valid) reader.Copy(key);
  Wipe(file, sizeof file);
  return valid ? S_OK : NTE_FAIL;
}

HRESULT StoreExchangeKey(Scope scope, std::string_view name, KeyBytes& key, bool keepExisting) {
  if (!ContainerExists(scope, name)) return NTE_BAD_KEYSET;
  const fs::path folder = ContainerFolder(scope, name);
  std::string temp = (folder / "exchange.key.XXXXXX").string();
  Fd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return NTE_FAIL;

  BYTE file[kKeyFileSize];
  bytes::ByteWriter writer{std::span<BYTE>(file)};
  writer.Bytes(std::span<const BYTE>(kMagic)).U32Le(kFormatVersion).U32Le(CALG_AES_256).Bytes(key);
  const bool written = fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), file, sizeof file) && fsync(fd.get()) == 0;
  Wipe(file, sizeof file);
  const fs::path target = folder / kKeyFile;
  HRESULT result = NTE_FAIL;
  if (written) {
    // link() creates the key only where there is none, so concurrent first writers agree.
    if (link(temp.c_str(), target.c_str()) == 0) {
      result = S_OK;
    } else if (errno == EEXIST && keepExisting) {
      result = ReadExchangeKey(scope, name, key);
    } else if (errno == EEXIST && rename(temp.c_str(), target.c_str()) == 0) {
      return S_OK;  // the temporary name is gone with the rename
    }
  }
  unlink(temp.c_str());
  return result;
}

}  // namespace platform::crypt
