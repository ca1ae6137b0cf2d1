// Helpers for tests that drive a resip::SipStack against peers on loopback.
#pragma once

#include <memory>

#include "resip/stack/SipStack.h"
#include "resip/stack/StackThread.h"

namespace testsupport
{

// The next SIP message the stack hands up within ms milliseconds (other
// messages are dropped), or null when none arrives in time.
std::unique_ptr<resip::SipMessage> nextSipMessage(resip::SipStack& stack, int ms);

// A stack with one transport on 127.0.0.1 (port 0: one of its own) and its
// processing thread, stopped on destruction.
struct StackAgent
{
    StackAgent(resip::TransportType type, int port, const resip::SipStack::Options& options);
    ~StackAgent();
    resip::SipStack stack;
    resip::StackThread thread;
    resip::Transport* transport;
};

} // namespace testsupport
