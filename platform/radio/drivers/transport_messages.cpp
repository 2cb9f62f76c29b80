#include "platform/radio/drivers/transport_messages.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/waits.h"
#include "platform/radio/air/hci_vendor.h"
#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/radio/drivers/kestra_codes.h"
#include "platform/radio/drivers/kestra_device.h"
#include "platform/radio/drivers/transport_answers.h"

namespace platform::radio::drivers {

namespace {

using blocks::Fail;
using Bytes = std::vector<std::uint8_t>;

constexpr DWORD kMaxMessage = 254;  // with the channel byte, a command's 255 parameter bytes

// One transport's answers; its event is set while any wait.
struct Queue {
  std::deque<Bytes> answers;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

std::mutex g_queueLock;
std::map<std::string, Queue>& Queues() {
  static auto* queues = new std::map<std::string, Queue>;  // lives for the process, as the drivers do
  return *queues;
}

Queue& QueueOf(const std::string& name) {
  std::lock_guard<std::mutex> guard(g_queueLock);
  return Queues()[name];
}

void Push(Queue& queue, Bytes answer) {
  std::lock_guard<std::mutex> guard(g_queueLock);
  queue.answers.push_back(std::move(answer));
  SetEvent(queue.ready);
}

BOOL Write(Queue& queue, const std::uint8_t* message, DWORD size) {
  if (size == 0 || size > kMaxMessage) return Fail(ERROR_INVALID_PARAMETER);
  auto client = KestraDevice::Instance().Client();
  if (!client) return Fail(ERROR_NOT_READY);
  Bytes params{hci::vendor::kChannelStore};
  params.insert(params.end(), message, message + size);
  std::uint8_t code = 0;
  Bytes event;
  if (DWORD error = client->RawHciCommand(hci::op::kVendorMessage, params, &code, &event)) return Fail(error);
  // Only an answer on the channel comes back to the reader; a radio without the channel has none.
  if (code == hci::ev::kVendorSpecific && event.size() > 1 && event[0] == hci::vendor::kChannelStore)
    Push(queue, Bytes(event.begin() + 1, event.end()));
  return TRUE;
}

BOOL Read(Queue& queue, DWORD timeoutMs, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  WaitForSingleObject(queue.ready, timeoutMs);
  std::lock_guard<std::mutex> guard(g_queueLock);
  if (queue.answers.empty()) return TRUE;  // nothing within the time-out
  const Bytes& answer = queue.answers.front();
  if (outSize < answer.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, answer.data(), answer.size());
  *returned = static_cast<DWORD>(answer.size());
  queue.answers.pop_front();
  if (queue.answers.empty()) ResetEvent(queue.ready);
  return TRUE;
}

}  // namespace

std::optional<BOOL> TransportMessageRequest(const std::string& queue, bool withTransportId, DWORD code,
                                            const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                                            DWORD* returned) {
  const DWORD write = TransportCode(withTransportId ? transport::kWriteMessage : transport::kInterfaceWriteMessage);
  const DWORD read = TransportCode(transport::kReadMessage);
  if (code != write && code != read) return std::nullopt;
  const DWORD head = withTransportId ? 4 : 0;
  if (inSize < head || (head && bytes::LoadU32Le(in) != KestraTransportId())) return Fail(ERROR_INVALID_PARAMETER);
  if (code == write) return Write(QueueOf(queue), in + head, inSize - head);
  if (inSize < head + 4) return Fail(ERROR_INVALID_PARAMETER);
  return Read(QueueOf(queue), bytes::LoadU32Le(in + head), out, outSize, returned);
}

}  // namespace platform::radio::drivers
