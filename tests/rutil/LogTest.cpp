/*
 * Tests the logger's level filter, its setup from environment variables and the hand-over of
 * messages to an external logger. The file tests log through the macros and read the file back,
 * while the external test collects the messages in memory. Logger settings and environment belong
 * to the whole process, so the fixture resets them after each test.
 */
#include "resip/rutil/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

// The log macros that take no subsystem argument use this one, which is why the tests look for
// RESIP:TEST in the output.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace
{
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string tempPath(const char* tag)
{
    // The process id keeps test runs that go on at the same time out of each other's files.
    return std::string("/tmp/brapi-logtest-") + tag + "-" + std::to_string(getpid()) + ".log";
}

class LogTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        resip::Log::initialize(resip::Log::File, 0, "BREVAPI");
        unsetenv("BRAPI_DEBUG");
        unsetenv("BRAPI_DEBUG_LEVEL");
    }
};

// Counts evaluations of a log argument, which shows whether a filtered line was still put
// together.
int sideEffects = 0;
int countMe()
{
    return ++sideEffects;
}
} // namespace

TEST_F(LogTest, FileLoggerFiltersByLevelAndNamesSubsystem)
{
    std::string path = tempPath("level");
    // A file left by an earlier run with the same process id could satisfy the searches below, so
    // it goes first.
    std::remove(path.c_str());
    resip::Log::initialize(resip::Log::File, resip::Log::Info, "BREVAPI", path.c_str());
    ErrLog(<< "doThing(): [exiting] err: bad");
    InfoLog(<< "doThing(): info line");
    DebugLog(<< "doThing(): hidden " << countMe());
    std::string text = readFile(path);
    EXPECT_NE(text.find("RESIP:TEST"), std::string::npos);
    EXPECT_NE(text.find("BREVAPI"), std::string::npos);
    EXPECT_NE(text.find("doThing(): [exiting] err: bad"), std::string::npos);
    EXPECT_NE(text.find("doThing(): info line"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(sideEffects, 0) << "a filtered line must not be formatted";
    std::remove(path.c_str());
}

TEST_F(LogTest, EnvironmentNamesFileAndLevel)
{
    struct Case
    {
        const char* level; // null: unset
        int expected;
    } cases[] = {{nullptr, 8}, {"0", 8}, {"-3", 8}, {"abc", 8}, {"5", 5}, {"7x", 7}};
    std::string path = tempPath("env");
    // An unset, zero, negative or non-numeric level falls back to 8, while "7x" is read up to its
    // first non-digit and gives 7. Keep that case last, because the check after the loop logs at
    // the level it leaves behind.
    for (const auto& c : cases)
    {
        setenv("BRAPI_DEBUG", path.c_str(), 1);
        if (c.level)
            setenv("BRAPI_DEBUG_LEVEL", c.level, 1);
        else
            unsetenv("BRAPI_DEBUG_LEVEL");
        resip::Log::initializeFromEnvironment();
        EXPECT_EQ(resip::Log::level(), c.expected) << (c.level ? c.level : "unset");
    }
    DebugLog(<< "stack line"); // level 7 from the last case
    EXPECT_NE(readFile(path).find("stack line"), std::string::npos);
    std::remove(path.c_str());

    unsetenv("BRAPI_DEBUG");
    resip::Log::initializeFromEnvironment();
    // Without the file variable even errors are switched off.
    EXPECT_FALSE(resip::Log::isLogging(resip::Log::Err, resip::Subsystem::TEST));
}

TEST_F(LogTest, ExternalLoggerSeesMessage)
{
    // Writes each message as one line of level, subsystem and text, so that the test can compare
    // the whole output at once.
    struct Capture : resip::Log::ExternalLogger
    {
        bool operator()(resip::Log::Level level, const resip::Subsystem& sub, const resip::Data&,
                        const char*, int, const resip::Data& message, const resip::Data&) override
        {
            lines << level << ":" << sub.getSubsystem() << ":" << message << "\n";
            return false;
        }
        std::ostringstream lines;
    } capture;
    resip::Log::initialize(resip::Log::OnlyExternal, resip::Log::Stack, "BREVAPI", nullptr,
                           &capture);
    WarningLog(<< "warn " << 3);
    GenericLog(resip::Subsystem::DUM, resip::Log::Debug, << "dum line");
    // The level is printed as its number, 4 for the warning and 7 for the debug line; GenericLog
    // names its own subsystem and overrides the one defined above.
    EXPECT_EQ(capture.lines.str(), "4:RESIP:TEST:warn 3\n7:RESIP:DUM:dum line\n");
}
