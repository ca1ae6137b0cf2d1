// Socket, framing and proxy utilities of the engine (class statics).
#pragma once

namespace brevanto
{

class TransportUtils
{
public:
    // Turns the link state into a connectivity event value:
    // 12 connected, 13 disconnected, 14 reconnected. The buffer is unused.
    // Called by the event dispatch thread only.
    static int checkConnectivity(char* errBuf);

    // The transition rule of checkConnectivity for a given link state.
    static int connectivityTransition(bool alive);

private:
    static bool isNetworkAlive();

    static bool mNetworkConnectivity;
    static int mConnectCount;
};

} // namespace brevanto
