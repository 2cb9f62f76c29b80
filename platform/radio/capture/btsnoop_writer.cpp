/*
 * Writes HCI packets to a btsnoop file: Open puts down the 16-byte header and Write adds one
 * record per packet. Each record is built in memory, has its secrets blanked there and is then
 * written under the lock, so records from several threads do not mix. The descriptor is the shared
 * state, and -1 means that no capture is open.
 */
#include "platform/radio/capture/btsnoop_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/radio/capture/capture_redaction.h"

namespace platform::radio::capture {

namespace {

constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kDatalinkH4 = 1002;
// The two bits combine: a sent command is 2, a received event 3, sent data 0 and received data 1.
constexpr std::uint32_t kFlagReceived = 0x01;
constexpr std::uint32_t kFlagCommandOrEvent = 0x02;
// Microseconds from 0000-01-01 (the format's epoch) to 1970-01-01.
constexpr std::int64_t kUnixEpochMicros = 0x00DCDDB30F2F8000;

// write may take part of the data or be interrupted by a signal, so it is repeated until all is
// out. After a failure the bytes already written stay in the file.
bool WriteAll(int fd, const std::vector<std::uint8_t>& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t NowMicros() {
  // File time counts 100 ns ticks, hence the division by 10 before the epoch is moved.
  return (clock::NowFileTime() - calendar::kUnixEpochTicks) / 10 + kUnixEpochMicros;
}

}  // namespace

BtsnoopWriter::~BtsnoopWriter() { Close(); }

bool BtsnoopWriter::Open(const std::filesystem::path& path) {
  std::lock_guard guard(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  ::fchmod(fd_, 0600);  // an existing file keeps its mode otherwise
  std::vector<std::uint8_t> header;
  // The explicit length 8 keeps the zero that ends the magic; 8 + 4 + 4 makes 16 bytes.
  bytes::ByteWriter(header).Bytes(std::string_view("btsnoop\0", 8)).U32Be(kVersion).U32Be(kDatalinkH4);
  if (!WriteAll(fd_, header)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool BtsnoopWriter::Write(Direction direction, std::span<const std::uint8_t> h4Packet) {
  if (h4Packet.empty()) return false;
  std::uint32_t flags = direction == Direction::kReceived ? kFlagReceived : 0;
  const auto type = static_cast<hci::PacketType>(h4Packet[0]);
  if (type == hci::PacketType::Command || type == hci::PacketType::Event) flags |= kFlagCommandOrEvent;
  const auto length = static_cast<std::uint32_t>(h4Packet.size());
  std::vector<std::uint8_t> record;
  record.reserve(24 + h4Packet.size());
  // Both lengths are equal because packets are stored uncut, and the fourth field, the drop count,
  // is 0. A 5-byte packet makes a 29-byte record.
  bytes::ByteWriter(record)
      .U32Be(length)
      .U32Be(length)
      .U32Be(flags)
      .U32Be(0)
      .U64Be(static_cast<std::uint64_t>(NowMicros()))
      .Bytes(h4Packet);
  // Blanking starts after the 24-byte record head and changes the copy, not the caller's packet.
  BlankSecrets(std::span<std::uint8_t>(record).subspan(24));
  std::lock_guard guard(lock_);
  return fd_ >= 0 && WriteAll(fd_, record);
}

void BtsnoopWriter::Close() {
  std::lock_guard guard(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool BtsnoopWriter::IsOpen() const {
  std::lock_guard guard(lock_);
  return fd_ >= 0;
}

}  // namespace platform::radio::capture
