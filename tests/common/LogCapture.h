// The engine log's message texts, captured through an external logger.
#pragma once

#include <mutex>
#include <string>

#include "resip/rutil/Log.h"

namespace testsupport
{

// Keeps every message it is given, a line each; lets the log go on to its
// own output as well (returns false).
class LogText : public resip::Log::ExternalLogger
{
public:
    bool operator()(resip::Log::Level, const resip::Subsystem&, const resip::Data&, const char*,
                    int, const resip::Data& message, const resip::Data&) override;
    // All messages so far, each followed by a newline.
    std::string text();

private:
    std::mutex mMutex;
    std::string mText;
};

} // namespace testsupport
