#include "CallStateSdp.h"

#include "Connection.h"
#include "resip/rutil/Lockable.h"

namespace brevanto
{

CallStateSdp::CallStateSdp(bool isOffer)
    : mCopied(false), mLock(new resip::RWMutex()), mFinalized(false),
      mComfortNoiseSupported(false), mComfortNoisePayloadValue(0), mRfc2833DtmfSupported(false),
      mRfc2833DtmfPayloadValue(0), mRfc2833DtmfMediaEngineCodec(), mParsed(false),
      mSdp(new resip::SdpContents()), mOfferedConnections(nullptr), mNumberOfConnections(0),
      mCodecSelection(nullptr), mIsOffer(isOffer)
{
}

CallStateSdp::CallStateSdp(const resip::SdpContents& sdp, bool isOffer) : CallStateSdp(isOffer)
{
    *mSdp = sdp;
}

CallStateSdp::~CallStateSdp()
{
    if (mCopied)
        return;
    delete mCodecSelection;
    delete mSdp;
    delete[] mOfferedConnections;
    delete mLock;
}

void CallStateSdp::setCopied(bool copied)
{
    mCopied = copied;
}

CodecSelection* CallStateSdp::codecSelection(char* /*err*/)
{
    resip::ReadLock lock(*mLock);
    return mCodecSelection;
}

bool CallStateSdp::rfc2833DtmfSupported()
{
    resip::ReadLock lock(*mLock);
    return mRfc2833DtmfSupported;
}

int CallStateSdp::rfc2833DtmfPayloadValue()
{
    resip::ReadLock lock(*mLock);
    return mRfc2833DtmfPayloadValue;
}

MediaEngine::BrevCodecInst CallStateSdp::rfc2833DtmfMediaEngineCodec()
{
    resip::ReadLock lock(*mLock);
    return mRfc2833DtmfMediaEngineCodec;
}

bool CallStateSdp::comfortNoiseSupported()
{
    resip::ReadLock lock(*mLock);
    return mComfortNoiseSupported;
}

int CallStateSdp::comfortNoisePayloadValue()
{
    resip::ReadLock lock(*mLock);
    return mComfortNoisePayloadValue;
}

unsigned int CallStateSdp::numberOfConnections()
{
    return mNumberOfConnections;
}

Connection** CallStateSdp::offeredConnections()
{
    return mOfferedConnections;
}

void CallStateSdp::offeredConnections(unsigned int n, Connection** array)
{
    mNumberOfConnections = n;
    mOfferedConnections = array;
}

void CallStateSdp::setConnection(unsigned int index, Connection* connection)
{
    if (mOfferedConnections && index < mNumberOfConnections)
        mOfferedConnections[index] = connection;
}

resip::SdpContents* CallStateSdp::sdp()
{
    return mSdp;
}

} // namespace brevanto
