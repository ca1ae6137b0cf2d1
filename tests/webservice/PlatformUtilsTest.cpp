/*
 * Checks the Linux helpers for number text, path joining, the sounds directory, the unique id and
 * the debug settings. Number and path cases are tables of inputs with exact expected text. The
 * sounds directory and the environment variables are process-wide state, so the order of steps
 * inside those tests matters.
 */
#include "linux/src/linux_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct NumberCase
{
    long value;
    int radix;
    const char* itoaText;
    const char* ltoaText;
};

// The text covers 32 bits: -1 in radix 16 gives eight f digits from ltoa too, even where long is
// 64 bits wide. Radix 2 and radix 0 are not converted and give a single space.
TEST(PlatformUtils, NumberTextsPerRadix)
{
    const NumberCase cases[] = {
        {255, 16, "ff", "ff"},
        {255, 10, "255", "255"},
        {8, 8, "10", "10"},
        {-1, 16, "ffffffff", "ffffffff"},
        {-1, 8, "37777777777", "37777777777"},
        {-42, 10, "-42", "-42"},
        {255, 2, " ", " "},
        {7, 0, " ", " "},
    };
    for (const NumberCase& c : cases)
    {
        char buffer[32];
        EXPECT_STREQ(itoa(static_cast<int>(c.value), buffer, c.radix), c.itoaText)
            << c.value << " radix " << c.radix;
        EXPECT_EQ(itoa(static_cast<int>(c.value), buffer, c.radix), buffer);
        EXPECT_STREQ(ltoa(c.value, buffer, c.radix), c.ltoaText) << c.value << " radix " << c.radix;
    }
}

TEST(PlatformUtils, BuildPathJoinsPartsWithOneSlash)
{
    // A slash goes between two parts without looking at how the first one ends, so "a/" and "b"
    // give "a//b". A lone part gets no slash added, and no parts at all give an empty string
    // rather than null.
    struct
    {
        std::vector<const char*> parts;
        const char* expected;
    } cases[] = {
        {{"a", "b"}, "a/b"},
        {{"a/"}, "a/"},
        {{}, ""},
        {{"/usr", "share", "x.wav"}, "/usr/share/x.wav"},
        {{"a/", "b"}, "a//b"},
    };
    for (const auto& c : cases)
    {
        // Unused slots stay null, which marks the missing parts for linux_build_path.
        const char* p[4] = {nullptr, nullptr, nullptr, nullptr};
        for (size_t i = 0; i < c.parts.size(); ++i)
            p[i] = c.parts[i];
        char* path = linux_build_path(p[0], p[1], p[2], p[3]);
        ASSERT_NE(path, nullptr);
        EXPECT_STREQ(path, c.expected);
        free(path);
    }
}

// The default must be read before any accepted value is set, because the setting outlives the
// call. A leading space, an empty string and null all leave it unchanged, while an overlong path
// is cut to 4095 characters instead of being refused.
TEST(PlatformUtils, SoundsDirectoryDefaultAndIgnoredValues)
{
    EXPECT_STREQ(linux_get_sounds_dir(), "/usr/share/libbrevantoapi/sounds");
    linux_set_sounds_dir(" x");
    linux_set_sounds_dir("");
    linux_set_sounds_dir(nullptr);
    EXPECT_STREQ(linux_get_sounds_dir(), "/usr/share/libbrevantoapi/sounds");
    linux_set_sounds_dir("/opt/sounds/");
    EXPECT_STREQ(linux_get_sounds_dir(), "/opt/sounds/");
    std::string longDir(5000, 'd');
    linux_set_sounds_dir(longDir.c_str());
    EXPECT_EQ(std::string(linux_get_sounds_dir()), longDir.substr(0, 4095));
}

TEST(PlatformUtils, UniqueIdIsComputedOnceForAllThreads)
{
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = linux_get_unique_id(); });
    for (auto& t : threads)
        t.join();
    ASSERT_FALSE(seen[0].empty());
    for (const auto& s : seen)
        EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(std::string(linux_get_unique_id()), seen[0]);
    EXPECT_TRUE(seen[0].size() == 17 || seen[0].size() <= 10) << seen[0];
}

TEST(PlatformUtils, DebugSettingsFromEnvironment)
{
    // Leading digits are enough, so "7x" gives 7. Zero, negative, non-numeric and unset values all
    // fall back to 8.
    struct
    {
        const char* value;
        int level;
    } levels[] = {{"0", 8}, {"-3", 8}, {"abc", 8}, {"5", 5}, {"7x", 7}, {nullptr, 8}};
    for (const auto& c : levels)
    {
        if (c.value)
            setenv("BRAPI_DEBUG_LEVEL", c.value, 1);
        else
            unsetenv("BRAPI_DEBUG_LEVEL");
        EXPECT_EQ(linux_get_brapi_debug_level(), c.level) << (c.value ? c.value : "unset");
    }
    unsetenv("BRAPI_DEBUG_LEVEL");

    // Eight bytes hold seven characters and the terminator, so the long name is cut to "/tmp/a-"
    // and the call still returns 1.
    char buffer[8];
    unsetenv("BRAPI_DEBUG");
    EXPECT_EQ(linux_get_brapi_debug_filename(buffer, sizeof(buffer)), 0);
    setenv("BRAPI_DEBUG", "/tmp/a-long-log-name.log", 1);
    EXPECT_EQ(linux_get_brapi_debug_filename(nullptr, 8), 0);
    EXPECT_EQ(linux_get_brapi_debug_filename(buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "/tmp/a-");
    // A variable that is set but empty still returns 1 with empty text; 0 is what an unset
    // variable gives.
    setenv("BRAPI_DEBUG", "", 1);
    EXPECT_EQ(linux_get_brapi_debug_filename(buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "");
    unsetenv("BRAPI_DEBUG");

    setenv("BRAPI_GIPS_DEBUG", "trace.txt", 1);
    EXPECT_EQ(linux_get_gips_debug_filename(buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "trace.t");
    unsetenv("BRAPI_GIPS_DEBUG");
    EXPECT_EQ(linux_get_gips_debug_filename(buffer, sizeof(buffer)), 0);
}
} // namespace
