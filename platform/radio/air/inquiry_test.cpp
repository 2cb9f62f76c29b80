/*
 * Exercises device discovery between simulated radios: inquiry length, response limit, cancelling,
 * access codes, result formats, filters and remote names. Each test puts radios on the fixture's
 * air, drives them with HCI commands through their hosts, and checks both the events that come
 * back and the time that passed. Commands are first checked for their immediate status, and the
 * outcome is then awaited as a separate event.
 */
#include <algorithm>

#include "platform/radio/air/air_test_support.h"

namespace platform::air::testing {
namespace {

using namespace hci;

class InquiryTest : public AirTest {
 protected:
  // Runs an inquiry to its end; the addresses found, in order.
  std::vector<BdAddr> Inquire(Radio& radio, cmd::Inquiry inquiry,
                              std::vector<evt::InquiryResponse>* responses = nullptr) {
    EXPECT_EQ(radio.host.Status(inquiry), status::kSuccess);
    auto complete = radio.host.Wait<evt::InquiryComplete>({}, 100000);
    EXPECT_TRUE(complete);
    // Stamped before the results are collected, since the waits below could move the clock and
    // spoil the exact length comparison.
    completedAt_ = Now();
    std::vector<BdAddr> found;
    // The results came before the completion, so a wait of 1 ms is enough to pick up each one, and
    // the first wait that finds nothing ends the loop.
    while (auto result = radio.host.Wait<evt::InquiryResult>({}, 1)) {
      for (const auto& r : result->responses) {
        found.push_back(r.addr);
        if (responses) responses->push_back(r);
      }
    }
    return found;
  }
  std::uint64_t completedAt_ = 0;
};

TEST_F(InquiryTest, SeesTheDiscoverableOthersForItsWholeLength) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo", 0x200404);
  Radio c(air_, "00:00:00:00:00:0C", "Charlie", 0x5A020C, kScanPage);  // connectable, not discoverable
  Radio d(air_, "00:00:00:00:00:0D", "Delta", 0x7A020C);

  const std::uint64_t start = Now();
  std::vector<evt::InquiryResponse> responses;
  auto found = Inquire(a, cmd::Inquiry{Uint24{kGeneralIac}, 4, 0}, &responses);
  // Inquiry length counts in units of 1.28 s, so 4 units are 5120 ms.
  EXPECT_EQ(completedAt_ - start, 4 * 1280u) << "the full inquiry length on the clock";
  // Sorted because the order in which the radios answer is not what is being tested.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<BdAddr>{b.addr, d.addr}));
  for (const auto& r : responses) {
    EXPECT_EQ(r.classOfDevice.value, r.addr == b.addr ? 0x200404u : 0x7A020Cu);
    EXPECT_EQ(r.pageScanRepetitionMode, 0x01);
    // The clock offset has 15 bits, so bit 15 has to be clear.
    EXPECT_LT(r.clockOffset, 0x8000);
  }
  // The clock offset is the one the controller keeps: the same on a second inquiry.
  std::vector<evt::InquiryResponse> again;
  Inquire(a, cmd::Inquiry{Uint24{kGeneralIac}, 1, 0}, &again);
  // The sizes are compared first, because the loop below checks only addresses found in both runs
  // and would pass over a missing one.
  ASSERT_EQ(again.size(), responses.size());
  for (const auto& r : again) {
    for (const auto& first : responses) {
      if (first.addr == r.addr) {
        EXPECT_EQ(first.clockOffset, r.clockOffset);
      }
    }
  }
}

TEST_F(InquiryTest, StopsAtTheResponseLimitAndOnCancel) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  Radio c(air_, "00:00:00:00:00:0C", "Charlie");

  const std::uint64_t start = Now();
  // One response is asked for while two radios could answer; without the limit the inquiry would
  // run 10 units, 12.8 s.
  EXPECT_EQ(Inquire(a, cmd::Inquiry{Uint24{kGeneralIac}, 10, 1}).size(), 1u);
  EXPECT_LT(completedAt_ - start, 1280u) << "ends with the first response";

  EXPECT_EQ(a.host.Status(cmd::Inquiry{Uint24{kGeneralIac}, 10, 0}), status::kSuccess);
  EXPECT_EQ(a.host.Status(cmd::Inquiry{Uint24{kGeneralIac}, 10, 0}), status::kCommandDisallowed) << "one at a time";
  EXPECT_EQ(a.host.Status(cmd::InquiryCancel{}), status::kSuccess);
  // 20 s is well past the 12.8 s at which the inquiry would have completed had the cancel not
  // stopped it.
  EXPECT_TRUE(a.host.Quiet(ev::kInquiryComplete, 20000)) << "a cancelled inquiry does not complete";
  // With no inquiry running there is nothing to cancel, so the command is refused.
  EXPECT_EQ(a.host.Status(cmd::InquiryCancel{}), status::kCommandDisallowed);
}

TEST_F(InquiryTest, AnswersOnlyTheAccessCodesItListensTo) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio general(air_, "00:00:00:00:00:0B", "General");
  Radio limited(air_, "00:00:00:00:00:0C", "Limited");
  // This radio listens to both codes, which is why it is the only answer to the limited inquiry
  // and one of two to the general one.
  EXPECT_EQ(limited.host.Status(cmd::WriteCurrentIacLap{{Uint24{kLimitedIac}, Uint24{kGeneralIac}}}), status::kSuccess);
  auto laps = limited.host.Query<ret::CurrentIacLap>(cmd::Plain<op::kReadCurrentIacLap>{});
  ASSERT_TRUE(laps);
  EXPECT_EQ(laps->laps.size(), 2u);
  EXPECT_EQ(Inquire(a, cmd::Inquiry{Uint24{kLimitedIac}, 2, 0}), std::vector<BdAddr>{limited.addr});
  EXPECT_EQ(Inquire(a, cmd::Inquiry{Uint24{kGeneralIac}, 2, 0}).size(), 2u);
  // 0x123456 lies outside the block reserved for inquiry access codes, 0x9E8B00 to 0x9E8B3F, so
  // neither listening to it nor inquiring with it is accepted.
  EXPECT_EQ(limited.host.Status(cmd::WriteCurrentIacLap{{Uint24{0x123456}}}), status::kInvalidParameters);
  EXPECT_EQ(a.host.Status(cmd::Inquiry{Uint24{0x123456}, 2, 0}), status::kInvalidParameters);
  EXPECT_EQ(a.host.Status(cmd::Inquiry{Uint24{kGeneralIac}, 0, 0}), status::kInvalidParameters);
}

TEST_F(InquiryTest, FindsARadioThatBecomesDiscoverableDuringTheInquiry) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  // The final 0 turns both scans off, so the radio starts out neither discoverable nor
  // connectable.
  Radio late(air_, "00:00:00:00:00:0B", "Late", 0x5A020C, 0);
  EXPECT_EQ(a.host.Status(cmd::Inquiry{Uint24{kGeneralIac}, 8, 0}), status::kSuccess);
  // The inquiry lasts 8 units, 10.24 s, so after 2 quiet seconds more than 8 s remain for the
  // radio to be found.
  EXPECT_TRUE(a.host.Quiet(ev::kInquiryResult, 2000));
  EXPECT_EQ(late.host.Status(cmd::WriteScanEnable{kScanInquiry}), status::kSuccess);
  auto result = a.host.Wait<evt::InquiryResult>();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->responses.at(0).addr, late.addr);
}

TEST_F(InquiryTest, ResultsWithRssiAndInquiryFilters) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio phone(air_, "00:00:00:00:00:0B", "Phone", 0x5A020C);
  Radio headset(air_, "00:00:00:00:00:0C", "Headset", 0x200404);

  EXPECT_EQ(a.host.Status(cmd::WriteInquiryMode{1}), status::kSuccess);
  // The refused mode must leave mode 1 in force, since the results below are awaited in the RSSI
  // form.
  EXPECT_EQ(a.host.Status(cmd::WriteInquiryMode{2}), status::kInvalidParameters);
  // Only devices of the audio major class (0x04 in bits 8-12).
  cmd::SetEventFilter filter;
  filter.filterType = cmd::kFilterInquiryResult;
  // After the condition type come the class and its mask, three bytes each, lowest first: 0x000400
  // and 0x001F00. The headset's 0x200404 masked gives 0x0400 and matches; the phone's 0x5A020C
  // gives 0x0200 and does not.
  filter.condition.bytes = {cmd::kConditionClass, 0x00, 0x04, 0x00, 0x00, 0x1F, 0x00};
  EXPECT_EQ(a.host.Status(filter), status::kSuccess);
  EXPECT_EQ(a.host.Status(cmd::Inquiry{Uint24{kGeneralIac}, 2, 0}), status::kSuccess);
  ASSERT_TRUE(a.host.Wait<evt::InquiryComplete>());
  auto result = a.host.Wait<evt::InquiryResultWithRssi>({}, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->responses.at(0).addr, headset.addr);
  EXPECT_LT(result->responses.at(0).rssi, 0);
  EXPECT_FALSE(a.host.Wait<evt::InquiryResultWithRssi>({}, 1)) << "the phone is filtered out";
}

TEST_F(InquiryTest, RemoteNamesAndPageTimeOut) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  // The last two bytes are one UTF-8 character, which has to arrive unchanged.
  Radio b(air_, "00:00:00:00:00:0B", "Bravo \xC3\xA9");
  Radio hidden(air_, "00:00:00:00:00:0C", "Hidden", 0x5A020C, 0);

  EXPECT_EQ(a.host.Status(cmd::RemoteNameRequest{b.addr, 1, 0, 0}), status::kSuccess);
  auto name = a.host.Wait<evt::RemoteNameRequestComplete>();
  ASSERT_TRUE(name);
  EXPECT_EQ(name->status, status::kSuccess);
  EXPECT_EQ(name->name.text, "Bravo \xC3\xA9");

  // The timeout counts slots of 0.625 ms: 0x0640 is 1600 slots, 1000 ms, the exact wait checked
  // below.
  EXPECT_EQ(a.host.Status(cmd::WritePageTimeout{0x0640}), status::kSuccess);  // one second
  const std::uint64_t start = Now();
  EXPECT_EQ(a.host.Status(cmd::RemoteNameRequest{hidden.addr, 1, 0, 0}), status::kSuccess);
  auto timeout = a.host.Wait<evt::RemoteNameRequestComplete>();
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->status, status::kPageTimeout);
  EXPECT_EQ(Now() - start, 1000u);

  // No radio has this address, so the request is still paging when the cancel arrives. It then
  // ends with Unknown Connection rather than a page timeout.
  EXPECT_EQ(a.host.Status(cmd::RemoteNameRequest{Addr("00:00:00:00:00:99"), 1, 0, 0}), status::kSuccess);
  EXPECT_EQ(a.host.Status(cmd::RemoteNameRequestCancel{Addr("00:00:00:00:00:99")}), status::kSuccess);
  auto cancelled = a.host.Wait<evt::RemoteNameRequestComplete>();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, status::kUnknownConnection);
}

}  // namespace
}  // namespace platform::air::testing
