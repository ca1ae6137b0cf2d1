// Helpers for tests that drive a resip::SipStack against peers on loopback.
#pragma once

#include <memory>

namespace resip
{
class SipStack;
class SipMessage;
} // namespace resip

namespace testsupport
{

// The next SIP message the stack hands up within ms milliseconds (other
// messages are dropped), or null when none arrives in time.
std::unique_ptr<resip::SipMessage> nextSipMessage(resip::SipStack& stack, int ms);

} // namespace testsupport
