/*
 * Filters, formats and emits log lines for the whole process from one shared state. The first
 * level query configures that state from the environment unless initialize() has already done so.
 * The level test takes no lock once configured, while formatting and output run under the state
 * mutex. A line goes to the external logger first, whose answer decides whether the log's own
 * output gets it too.
 */
#include "resip/rutil/Log.h"

#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

namespace resip
{

const Subsystem Subsystem::TEST("RESIP:TEST");
const Subsystem Subsystem::TRANSPORT("RESIP:TRANSPORT");
const Subsystem Subsystem::SIP("RESIP:SIP");
const Subsystem Subsystem::TRANSACTION("RESIP:TRANSACTION");
const Subsystem Subsystem::DUM("RESIP:DUM");
const Subsystem Subsystem::DNS("RESIP:DNS");
const Subsystem Subsystem::SDP("RESIP:SDP");
const Subsystem Subsystem::CONTENTS("RESIP:CONTENTS");
const Subsystem Subsystem::APP("RESIP:APP");
const Subsystem Subsystem::STATS("RESIP:STATS");

namespace
{

struct LogState
{
    // Guards type, appName, file and external; level and configured are atomic so that the level
    // test can read them without it.
    std::mutex mutex;
    std::atomic<int> level{0};
    std::atomic<bool> configured{false};
    Log::Type type = Log::File;
    Data appName = "BREVAPI";
    FILE* file = nullptr;
    Log::ExternalLogger* external = nullptr;
};

LogState& state()
{
    // Never destroyed: threads may still log while the process exits.
    static LogState* s = new LogState;
    return *s;
}

// Reads an optional sign and the leading digits: "5x" gives 5, while "abc", "0" and "-3" all give
// Stack (8).
int levelFromEnvironment()
{
    const char* v = std::getenv("BRAPI_DEBUG_LEVEL");
    if (!v)
        return Log::Stack;
    long n = 0;
    const char* p = v;
    bool neg = false;
    if (*p == '-' || *p == '+')
    {
        neg = *p == '-';
        ++p;
    }
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        n = n * 10 + (*p - '0');
        // Capping at each digit keeps n from overflowing: "99999" reaches 9999, becomes 1000, then
        // 10009 becomes 1000 again.
        if (n > 1000)
            n = 1000;
    }
    if (neg)
        n = -n;
    return n > 0 ? static_cast<int>(n) : static_cast<int>(Log::Stack);
}

// Caller holds the state mutex.
void configureLocked(LogState& s, Log::Type type, int level, const Data& appName,
                     const char* fileName, Log::ExternalLogger* external)
{
    if (s.file)
    {
        std::fclose(s.file);
        s.file = nullptr;
    }
    s.type = type;
    s.appName = appName;
    s.external = external;
    if (type == Log::File)
    {
        if (fileName && *fileName)
        {
            // Line buffering hands each finished line to the system at its newline instead of
            // holding it until the buffer fills.
            s.file = std::fopen(fileName, "a");
            if (s.file)
                std::setvbuf(s.file, nullptr, _IOLBF, 0);
        }
        // With neither an open file nor an external logger nobody would see the lines, so level 0
        // makes isLogging() refuse them before they are formatted.
        if (!s.file && !external)
            level = 0;
    }
    if (type == Log::Syslog)
        openlog(appName.c_str(), LOG_PID, LOG_USER);
    s.level = level;
    // Set last: a thread that sees this flag without the lock must also see the settings above.
    s.configured = true;
}

void ensureConfigured()
{
    LogState& s = state();
    if (s.configured.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> g(s.mutex);
    // Another thread may have configured the logger while this one waited for the mutex; without
    // this second test its settings would be overwritten.
    if (s.configured)
        return;
    const char* file = std::getenv("BRAPI_DEBUG");
    if (file)
        configureLocked(s, Log::File, levelFromEnvironment(), s.appName, file, nullptr);
    else
        configureLocked(s, Log::File, 0, s.appName, nullptr, nullptr);
}

} // namespace

void Log::initialize(Type type, int level, const Data& appName, const char* logFileName,
                     ExternalLogger* externalLogger)
{
    LogState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    configureLocked(s, type, level, appName, logFileName, externalLogger);
}

void Log::initializeFromEnvironment(const Data& appName)
{
    const char* file = std::getenv("BRAPI_DEBUG");
    initialize(File, file ? levelFromEnvironment() : 0, appName, file, nullptr);
}

// Filters by level alone; the subsystem plays no part. At level 4, Err (3) and Warning (4) pass
// and Info (6) does not.
bool Log::isLogging(Level level, const Subsystem&)
{
    ensureConfigured();
    int current = state().level.load(std::memory_order_relaxed);
    return current > 0 && static_cast<int>(level) <= current;
}

void Log::setLevel(int level)
{
    // Configuring first matters: a later first-use configuration would otherwise replace the level
    // set here.
    ensureConfigured();
    state().level = level;
}

int Log::level()
{
    ensureConfigured();
    return state().level;
}

const char* Log::levelName(Level level)
{
    switch (level)
    {
    case Crit:
        return "CRITICAL";
    case Err:
        return "ERR";
    case Warning:
        return "WARNING";
    case Info:
        return "INFO";
    case Debug:
        return "DEBUG";
    case Stack:
        return "STACK";
    default:
        return "NONE";
    }
}

// Does not test the level again; the logging macros call isLogging() before they build the
// message. The file pointer must not be null.
void Log::write(Level level, const Subsystem& subsystem, const char* file, int line,
                const std::string& message)
{
    LogState& s = state();
    // Keeps what follows the last slash, so "rutil/Log.cpp" becomes "Log.cpp"; a name without a
    // slash stays whole.
    const char* base = file;
    for (const char* p = file; *p; ++p)
    {
        if (*p == '/')
            base = p + 1;
    }

    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv;
    localtime_r(&ts.tv_sec, &tmv);
    char stamp[64];
    // Nanoseconds are cut down to milliseconds: 42999999 prints as ".042".
    std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d-%02d%02d%02d.%03ld", tmv.tm_year + 1900,
                  tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                  ts.tv_nsec / 1000000);
    long tid = static_cast<long>(syscall(SYS_gettid));

    // Held until the line is out, so lines of different threads do not mix. The external logger
    // runs under this lock too and must not log through this class itself.
    std::lock_guard<std::mutex> g(s.mutex);
    std::ostringstream full;
    full << levelName(level) << " | " << stamp << " | " << s.appName << " | "
         << subsystem.getSubsystem() << " | " << tid << " | " << base << ":" << line << " | "
         << message;
    const std::string text = full.str();

    bool alsoOwn = true;
    if (s.external)
        alsoOwn = (*s.external)(level, subsystem, s.appName, base, line, Data(message), Data(text));
    if (!alsoOwn || s.type == OnlyExternal)
        return;
    switch (s.type)
    {
    case File:
        if (s.file)
        {
            std::fputs(text.c_str(), s.file);
            std::fputc('\n', s.file);
        }
        break;
    case Cout:
        std::cout << text << std::endl;
        break;
    case Cerr:
    case VSDebugWindow:
        std::cerr << text << std::endl;
        break;
    case Syslog:
        // Syslog severities run from 0 to 7, so Stack (8) and None (-1) go out as LOG_DEBUG. The
        // "%s" keeps percent signs in the message from being read as format directives.
        syslog(level < 0 || level > 7 ? LOG_DEBUG : level, "%s", text.c_str());
        break;
    default:
        break;
    }
}

} // namespace resip
