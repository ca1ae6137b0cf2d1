/*
 * Collects log messages as text. Writing and reading take the same mutex, so a test can read while
 * other threads are logging.
 */
#include "LogCapture.h"

namespace testsupport
{

bool LogText::operator()(resip::Log::Level, const resip::Subsystem&, const resip::Data&,
                         const char*, int, const resip::Data& message, const resip::Data&)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mText.append(message.data(), message.size()).append("\n");
    return false;
}

std::string LogText::text()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mText;
}

} // namespace testsupport
