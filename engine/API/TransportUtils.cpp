#include "TransportUtils.h"

namespace brevanto
{

namespace
{
// BREV_NETWORK_EVENT_TYPE connectivity values.
const int kConnected = 12;
const int kDisconnected = 13;
const int kReconnected = 14;
} // namespace

bool TransportUtils::mNetworkConnectivity = false;
int TransportUtils::mConnectCount = 0;

bool TransportUtils::isNetworkAlive()
{
    // The link is not probed.
    return false;
}

int TransportUtils::connectivityTransition(bool alive)
{
    if (alive == mNetworkConnectivity)
        return alive ? kConnected : kDisconnected;
    mNetworkConnectivity = alive;
    if (!alive)
        return kDisconnected;
    ++mConnectCount;
    return mConnectCount == 1 ? kConnected
                              : kReconnected;
}

int TransportUtils::checkConnectivity(char*)
{
    return connectivityTransition(isNetworkAlive());
}

} // namespace brevanto
