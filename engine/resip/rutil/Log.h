// The stack's process-wide logger.
//
// Every source file names its subsystem before using the macros:
//   #define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST
//   DebugLog(<< "thing(): [called] " << value);
// A line is formatted only when its level passes. Until initialize() is
// called the logger configures itself from the environment: BRAPI_DEBUG names
// the log file (unset: no logging), BRAPI_DEBUG_LEVEL the level (default 8).
#pragma once

#include "resip/rutil/Data.h"

#include <sstream>

namespace resip
{

class Subsystem
{
public:
    static const Subsystem TEST;
    static const Subsystem TRANSPORT;
    static const Subsystem SIP;
    static const Subsystem TRANSACTION;
    static const Subsystem DUM;
    static const Subsystem DNS;
    static const Subsystem SDP;
    static const Subsystem CONTENTS;
    static const Subsystem APP;
    static const Subsystem STATS;

    // "RESIP:TEST", "RESIP:TRANSPORT", ...
    const char* getSubsystem() const { return mName; }

private:
    explicit Subsystem(const char* name) : mName(name) {}
    const char* mName;
};

class Log
{
public:
    enum Type
    {
        Cout = 0,
        Syslog,
        File,
        Cerr,
        VSDebugWindow,
        OnlyExternal
    };

    // Syslog numbering.
    enum Level
    {
        None = -1,
        Crit = 2,
        Err = 3,
        Warning = 4,
        Info = 6,
        Debug = 7,
        Stack = 8
    };

    class ExternalLogger
    {
    public:
        virtual ~ExternalLogger() = default;
        // Answer true to have the line written to the log's own output too.
        virtual bool operator()(Level level, const Subsystem& subsystem, const Data& appName,
                                const char* file, int line, const Data& message,
                                const Data& messageWithHeaders) = 0;
    };

    // Configures the logger. A level of 0 or below lets no line pass. With
    // type File and a file name the lines are appended to that file.
    static void initialize(Type type, int level, const Data& appName,
                           const char* logFileName = nullptr,
                           ExternalLogger* externalLogger = nullptr);
    // Configures from BRAPI_DEBUG and BRAPI_DEBUG_LEVEL.
    static void initializeFromEnvironment(const Data& appName = "BREVAPI");

    static bool isLogging(Level level, const Subsystem& subsystem);
    static void setLevel(int level);
    static int level();

    static void write(Level level, const Subsystem& subsystem, const char* file, int line,
                      const std::string& message);

    static const char* levelName(Level level);
};

} // namespace resip

#define GenericLog(system_, level_, args_)                                                         \
    do                                                                                             \
    {                                                                                              \
        if (::resip::Log::isLogging(level_, system_))                                              \
        {                                                                                          \
            std::ostringstream resip_log_os_;                                                      \
            resip_log_os_ args_;                                                                   \
            ::resip::Log::write(level_, system_, __FILE__, __LINE__, resip_log_os_.str());         \
        }                                                                                          \
    } while (0)

#define StackLog(args_) GenericLog(RESIPROCATE_SUBSYSTEM, ::resip::Log::Stack, args_)
#define DebugLog(args_) GenericLog(RESIPROCATE_SUBSYSTEM, ::resip::Log::Debug, args_)
#define InfoLog(args_) GenericLog(RESIPROCATE_SUBSYSTEM, ::resip::Log::Info, args_)
#define WarningLog(args_) GenericLog(RESIPROCATE_SUBSYSTEM, ::resip::Log::Warning, args_)
#define ErrLog(args_) GenericLog(RESIPROCATE_SUBSYSTEM, ::resip::Log::Err, args_)
#define CritLog(args_) GenericLog(RESIPROCATE_SUBSYSTEM, ::resip::Log::Crit, args_)
