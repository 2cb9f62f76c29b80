// The test class's request methods and its events, in this process without a radio: each kind of
// the hub's result callbacks reaches the object's sinks as its own event with its values, and the
// requests refuse a bad address and answer "no radio".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/testing/test_automation.h"
#include "tests/scenarios/event_sink.h"

namespace tarnwell {
namespace test_class_events {

using namespace tarnwell::testing;

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

std::string Hex(LONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return text;
}

// A sink that writes each event as "name arg arg ...", the arguments in their declared order
// (numbers in hex, an address as its last byte, a text as itself).
class RecordingSink : public scenarios::TestEventsSink {
 public:
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    std::string line = std::to_string(dispid);
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT& arg = params->rgvarg[i];
      if (arg.vt == VT_I4) {
        line += " " + Hex(arg.lVal);
      } else if (arg.vt == VT_BSTR) {
        line += " '" + std::string(arg.bstrVal, arg.bstrVal + SysStringLen(arg.bstrVal)) + "'";
      } else if (arg.vt == (VT_ARRAY | VT_UI1)) {
        const auto bytes = platform::com::ByteArrayBytes(arg.parray);
        line += " @" + (bytes.size() == 6 ? std::to_string(bytes[5]) : std::string("?"));
      } else {
        line += " ?";
      }
    }
    lines.push_back(line);
    return S_OK;
  }
  std::vector<std::string> Take() { return std::exchange(lines, {}); }

  std::vector<std::string> lines;
};

class TestClassEvents : public tarnwell::testing::ConfigTest {
 protected:
  void SetUp() override {
    object_ = new CTarnwellTest;
    object_->AddRef();
    sink_ = new RecordingSink;
    sink_->AddRef();
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(object_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__ITarnwellTestEvents, &point_), S_OK);
    container->Release();
    ASSERT_EQ(point_->Advise(sink_, &cookie_), S_OK);
    g_BtConnRequest = BtConnRequest{};
  }
  void TearDown() override {
    g_BtConnRequest = BtConnRequest{};
    if (point_) {
      point_->Unadvise(cookie_);
      point_->Release();
    }
    object_->Release();
    sink_->Release();
  }

  VARIANT Bytes(const void* bytes, std::size_t count) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = platform::com::MakeByteArray(std::span<const BYTE>(static_cast<const BYTE*>(bytes), count));
    return value;
  }

  CTarnwellTest* object_ = nullptr;
  RecordingSink* sink_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

// A search that found nothing: each request type's callback, as the class hands it to the hub,
// fires the class's event for that kind with the hub's status.
TEST_F(TestClassEvents, EachRequestKindsResultIsItsOwnEvent) {
  struct Case {
    INT32 type;
    DWORD cls;
    std::string event;
  };
  const std::string notFound = Hex(BTCOM_NOT_FOUND);
  const Case cases[] = {
      {kReqSerial, 0x1101, std::to_string(kDispComPortResult) + " 0 " + notFound},
      {kReqSdp, 0x1101, std::to_string(kDispSdpResult) + " 0"},
      {kReqHeadset, 0x1108, std::to_string(kDispAudioResult) + " 1108 " + notFound},
      {kReqGateway, 0x1112, std::to_string(kDispAudioResult) + " 1112 " + notFound},
      {kReqGroupNetwork, 0x1115, std::to_string(kDispGroupNetworkResult) + " " + notFound},
      {kReqOppPush, 0x1105, std::to_string(kDispObjectPushResult) + " 1 " + notFound + " ''"},
      {kReqSync, 0x1104, std::to_string(kDispSyncResult) + " " + notFound},
      {kReqHid, 0x1124, std::to_string(kDispHidResult) + " " + notFound},
      {kReqVideoCheck, 0x1303, std::to_string(kDispVideoResult) + " " + notFound},
      {kReqFtp, 0x1106, std::to_string(kDispFtpOpen) + " 20003 1 " + notFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    BtConnRequest& r = g_BtConnRequest;
    r = BtConnRequest{};
    r.busy = 1;
    r.type = c.type;
    std::memcpy(r.peer, kPeer, sizeof kPeer);
    r.service = BtUuidOfShort(c.cls);
    r.context = object_;
    r.sppCallback = CTarnwellTest::ComPortResult;
    r.sdpCallback = CTarnwellTest::SdpResult;
    r.headsetConnectCallback = r.gatewayCallback = CTarnwellTest::AudioResult;
    r.gnwCallback = CTarnwellTest::GroupNetworkResult;
    r.oppCallback = CTarnwellTest::ObjectPushResult;
    r.oppProgressCallback = CTarnwellTest::ObjectPushProgress;
    r.syncCallback = CTarnwellTest::SyncResult;
    r.hidCallback = CTarnwellTest::HidResult;
    r.videoCallback = CTarnwellTest::VideoResult;
    r.ftpSink = object_;
    r.slot = 3;
    r.handle = 0x20003;
    CBtComIf::service_discovery_cb(kPeer, 0, 0);
    EXPECT_EQ(sink_->Take(), std::vector<std::string>{c.event});
  }

  // The reports that come outside the discovery callback.
  CTarnwellTest::ObjectPushProgress(object_, 1, u"card.vcf", 5, 10, 0);
  CTarnwellTest::ObjectPushResult(object_, kPeer, nullptr, "", BtUuidOfShort(0x1105), 6, 0, u"card.vcf");
  EXPECT_EQ(sink_->Take(), (std::vector<std::string>{std::to_string(kDispObjectPushProgress) + " 5 A",
                                                     std::to_string(kDispObjectPushResult) + " 6 0 'card.vcf'"}));

  // An object that is gone hears nothing.
  CTarnwellTest::SyncResult(reinterpret_cast<void*>(sink_), kPeer, nullptr, "", BtUuidOfShort(0x1104), 0);
  EXPECT_EQ(sink_->Take(), std::vector<std::string>{});
}

// Without a radio every request answers "no radio" at once and reports nothing; an address of
// another size is refused by the class.
TEST_F(TestClassEvents, RequestsWithoutRadioAndBadAddresses) {
  VARIANT address = Bytes(kPeer, sizeof kPeer);
  VARIANT shortAddress = Bytes(kPeer, 5);
  const GUID serial = BtUuidOfShort(0x1101);
  VARIANT service = Bytes(&serial, sizeof serial);
  BSTR name = SysAllocString(u"");
  const LONG noRadio = BTCOM_NO_RADIO;
  using Request = std::function<HRESULT(const VARIANT&, LONG*)>;
  const std::vector<std::pair<const char*, Request>> requests = {
      {"group network", [&](const VARIANT& peer, LONG* status) {
         return object_->GroupNetworkConnect(peer, service, name, status);
       }},
      {"object push", [&](const VARIANT& peer, LONG* status) {
         return object_->ObjectPush(kObjectPush, peer, service, name, name, name, status);
       }},
      {"synchronisation", [&](const VARIANT& peer, LONG* status) {
         return object_->Synchronize(peer, service, name, 1, status);
       }},
      {"HID", [&](const VARIANT& peer, LONG* status) { return object_->HidConnect(peer, status); }},
      {"video", [&](const VARIANT& peer, LONG* status) { return object_->VideoCheck(peer, status); }},
      {"gateway", [&](const VARIANT& peer, LONG* status) { return object_->AudioConnect(1, peer, 0x1112, status); }},
      {"FTP", [&](const VARIANT& peer, LONG* status) {
         VARIANT result;
         const HRESULT hr = object_->FtpConnect(peer, service, name, &result);
         if (result.vt == (VT_ARRAY | VT_UI1)) {
           const auto bytes = platform::com::ByteArrayBytes(result.parray);
           if (bytes.size() == 8) std::memcpy(status, bytes.data(), 4);
         }
         VariantClear(&result);
         return hr;
       }},
  };
  for (const auto& [what, request] : requests) {
    SCOPED_TRACE(what);
    LONG status = -1;
    EXPECT_EQ(request(shortAddress, &status), E_INVALIDARG);
    EXPECT_EQ(request(address, &status), S_OK);
    EXPECT_EQ(status, noRadio);
  }
  LONG status = -1;
  EXPECT_EQ(object_->ObjectPush(99, address, service, name, name, name, &status), E_INVALIDARG);
  EXPECT_EQ(sink_->Take(), std::vector<std::string>{});
  VariantClear(&address);
  VariantClear(&shortAddress);
  VariantClear(&service);
  SysFreeString(name);
}

}  // namespace test_class_events
}  // namespace tarnwell
