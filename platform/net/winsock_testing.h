// Test controls of the Winsock calls: the next calls of a kind fail with a chosen error, before
// they reach the socket's family.
#pragma once

namespace platform::net::testing {

enum class FailingCall { kSocket, kBind, kConnect, kSetService, kShutdown };

// The next `count` calls of the kind fail with `error` (a WSAE* number); count 0 ends it.
void FailNextCalls(FailingCall call, int count, int error);

}  // namespace platform::net::testing

namespace platform::net {

// For the calls (and WSASetService in the radio's name service): the error the controls ask of
// this call, 0 when it goes ahead.
int InjectedFailure(testing::FailingCall call);

}  // namespace platform::net
