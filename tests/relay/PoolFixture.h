// The start of the primary account's media side for the pool's tests: a
// STUN server and the testbed relay on loopback, NatHelper::init with the
// pool factory installed, and the pool it created.
#pragma once

#include "../net/NetTestUtil.h"
#include "ConnectionManager.h"
#include "MediaRelayFixture.h"
#include "MediaTransport.h"
#include "NatHelper.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace relaytest
{

inline bool isOpen(int fd)
{
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

inline int localPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

class PoolFixture : public ::testing::Test
{
protected:
    // The media engine handed to the pool (null: no media).
    virtual brevanto::MediaEngine* mediaEngine() { return nullptr; }

    void SetUp() override
    {
        ASSERT_TRUE(mStun.ok()) << mStun.output();
        ASSERT_NE(0, mRelay.port()) << mRelay.process().output();
        brevanto::NatHelper::deInit();
        brevanto::NatHelper::forceUseVrlUap(false, nullptr);
        brevanto::installMediaTransport();
        const int base = testsupport::freePort(false);
        char err[256] = {0};
        ASSERT_FALSE(brevanto::NatHelper::init(
            nullptr, "127.0.0.1:" + std::to_string(mStun.port()), "127.0.0.1", base, base + 2,
            base + 3, nullptr, "alice", "example.test", "secret", relayHost(), mediaEngine(), err))
            << err;
        mPool = brevanto::NatHelper::getConnectionManager();
        ASSERT_NE(nullptr, mPool);
    }
    void TearDown() override
    {
        brevanto::NatHelper::forceUseVrlUap(false, nullptr);
        brevanto::NatHelper::deInit();
    }
    std::string relayHost() const { return "127.0.0.1:" + std::to_string(mRelay.port()); }

    nettest::StunServer mStun;
    MediaRelay mRelay;
    brevanto::ConnectionManager* mPool = nullptr;
    char mMsg[256];
};

} // namespace relaytest
