/*
 * Polls a stack for SIP messages against a deadline, and pairs a stack with a thread that runs
 * from the end of the constructor's work until destruction.
 */
#include "SipPeers.h"

#include "resip/rutil/Timer.h"
#include "resip/stack/SipMessage.h"
#include "resip/stack/SipStack.h"

namespace testsupport
{

std::unique_ptr<resip::SipMessage> nextSipMessage(resip::SipStack& stack, int ms)
{
    uint64_t end = resip::Timer::getTimeMs() + static_cast<uint64_t>(ms);
    while (resip::Timer::getTimeMs() < end)
    {
        std::unique_ptr<resip::Message> m(stack.receive(50));
        if (resip::SipMessage* s = dynamic_cast<resip::SipMessage*>(m.get()))
        {
            // s points into the object m owns, so m must give it up before the returned pointer
            // takes it over.
            m.release();
            return std::unique_ptr<resip::SipMessage>(s);
        }
    }
    return nullptr;
}

StackAgent::StackAgent(resip::TransportType type, int port, const resip::SipStack::Options& options)
    : stack(options), thread(stack)
{
    transport = stack.addTransport(type, port, resip::V4, resip::NoStun, "127.0.0.1");
    thread.run();
}

StackAgent::~StackAgent()
{
    thread.shutdown();
    thread.join();
}

} // namespace testsupport
