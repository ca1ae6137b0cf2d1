// The codec table in its fixed preference order.
#include "MediaTestSupport.h"

using namespace brevanto;

namespace
{
// Lists the table as "name/preference" strings so a whole table can be compared at once. It counts
// positions up from 0 and takes the first failure of getCodecInfo as the end, so it would stop at
// a gap; a full listing therefore also shows that the positions are contiguous.
std::vector<std::string> tableNames()
{
    std::vector<std::string> names;
    char msg[256];
    MediaEngine::BrevCodecInst codec;
    for (int position = 0; !MediaEngine::getCodecInfo(position, &codec, msg); ++position)
        names.push_back(std::string(codec.plname) + "/" + std::to_string(codec.preference));
    return names;
}
} // namespace

// Position and preference are different numbers. In the first case the kit lists ISAC last, yet it
// comes out at position 0 with preference 0; PCMU follows at position 1 but keeps preference 6,
// because the codecs for 1 to 5 are absent.
TEST_F(MediaFixture, CodecTableFollowsThePreferenceOrderAndIsCompacted)
{
    struct Case
    {
        std::vector<GIPS_CodecInst> kitList;
        std::vector<std::string> table;
    } cases[] = {
        {{FakeKit::codec(0, "PCMU", 8000), FakeKit::codec(8, "PCMA", 8000),
          FakeKit::codec(101, "telephone-event", 8000), FakeKit::codec(13, "CN", 8000),
          FakeKit::codec(103, "ISAC", 16000)},
         {"ISAC/0", "PCMU/6", "PCMA/7", "telephone-event/8", "CN/9"}},
        // Names without regard to case; CN and speex by rate.
        {{FakeKit::codec(97, "speex", 16000), FakeKit::codec(98, "ILBC", 8000),
          FakeKit::codec(103, "isac", 16000), FakeKit::codec(14, "CN", 16000),
          FakeKit::codec(96, "speex", 8000), FakeKit::codec(3, "gsm", 8000),
          FakeKit::codec(100, "audio/telephone-event", 8000), FakeKit::codec(104, "ISACLC", 16000),
          FakeKit::codec(99, "red", 8000)},
         {"isac/0", "ILBC/1", "gsm/2", "audio/telephone-event/8", "CN/10", "red/11", "speex/12",
          "speex/13", "ISACLC/14"}},
        // The best codec there is keeps its own preference at position 0.
        {{FakeKit::codec(0, "PCMU", 8000)}, {"PCMU/6"}},
    };
    ASSERT_FALSE(initEngine());
    // All cases load into the same engine, so each load must replace the previous table
    // completely. The last case shrinks it from nine entries to one.
    for (const auto& c : cases)
    {
        kit.codecs = c.kitList;
        ASSERT_FALSE(MediaEngine::loadGipsCodecs(msg)) << msg;
        EXPECT_EQ(c.table, tableNames());
    }
    // The table still holds the single PCMU entry of the last case. Its values agree with each
    // other: 160 samples at 8000 per second are 20 ms, and 8000 samples of 8 bits give 64000 bits
    // per second.
    MediaEngine::BrevCodecInst codec;
    ASSERT_FALSE(MediaEngine::getCodecInfo(0, &codec, msg));
    EXPECT_EQ(0, codec.pltype);
    EXPECT_EQ(8000, codec.plfreq);
    EXPECT_EQ(160, codec.pacsize);
    EXPECT_EQ(1, codec.channels);
    EXPECT_EQ(64000, codec.rate);
}

TEST_F(MediaFixture, UnknownCodecLeavesAnEmptyTable)
{
    ASSERT_FALSE(initEngine());
    // The name speex is known, but only at 8000 and 16000. One entry that cannot be placed fails
    // the entire load, so the valid PCMU ahead of it is missing from the table as well.
    kit.codecs = {FakeKit::codec(0, "PCMU", 8000), FakeKit::codec(97, "speex", 32000)};
    EXPECT_TRUE(MediaEngine::loadGipsCodecs(msg));
    EXPECT_STREQ("unknown codec ", msg);
    MediaEngine::BrevCodecInst codec;
    EXPECT_TRUE(MediaEngine::getCodecInfo(0, &codec, msg));
    EXPECT_STREQ("codec order not found! ", msg);

    // A codec the kit cannot read fails with an empty text.
    kit.codecs = {FakeKit::codec(0, "PCMU", 8000)};
    // A good load first, so that the empty table at the end is the result of the failing one.
    ASSERT_FALSE(MediaEngine::loadGipsCodecs(msg));
    kit.fail("GetCodec");
    EXPECT_TRUE(MediaEngine::loadGipsCodecs(msg));
    EXPECT_STREQ("", msg);
    EXPECT_TRUE(tableNames().empty());
}

TEST_F(MediaFixture, DuplicatePreferenceKeepsTheLastAndTheCountStaysTheKits)
{
    ASSERT_FALSE(initEngine());
    // The rate does not distinguish PCMU entries, so both get preference 6 and the second, with
    // payload type 96, overwrites the first. The count still says 2 while only position 0 exists,
    // so a loop over positions should end on failure and not on the count.
    kit.codecs = {FakeKit::codec(0, "PCMU", 8000), FakeKit::codec(96, "PCMU", 16000)};
    ASSERT_FALSE(MediaEngine::loadGipsCodecs(msg));
    int count = 0;
    ASSERT_FALSE(MediaEngine::getNumberOfCodecs(&count, msg));
    EXPECT_EQ(2, count);
    MediaEngine::BrevCodecInst codec;
    ASSERT_FALSE(MediaEngine::getCodecInfo(0, &codec, msg));
    EXPECT_EQ(96, codec.pltype);
    EXPECT_TRUE(MediaEngine::getCodecInfo(1, &codec, msg));
    EXPECT_STREQ("codec order not found! ", msg);
    EXPECT_TRUE(MediaEngine::getCodecInfo(-1, &codec, msg));
    EXPECT_STREQ("codec order not found! ", msg);
    EXPECT_TRUE(MediaEngine::getCodecInfo(0, nullptr, msg));
    EXPECT_STREQ("getCodecInfo(): args to MediaEngine::getCodecInfo() cannot be null!", msg);
}

// The count is checked before the old table is touched. A failure there keeps the previous
// entries, unlike a failure on a single codec, which leaves the table empty.
TEST_F(MediaFixture, KitCountFailuresLeaveTheTableAsItWas)
{
    ASSERT_FALSE(initEngine());
    std::vector<std::string> before = tableNames();
    ASSERT_FALSE(before.empty());

    kit.fail("GetNofCodecs");
    EXPECT_TRUE(MediaEngine::loadGipsCodecs(msg));
    EXPECT_STREQ("getNumberOfCodecs(): failed!", msg);
    EXPECT_EQ(before, tableNames());
    // Without this the next load would stop at the injected failure and never reach the check for
    // zero codecs.
    kit.heal("GetNofCodecs");

    kit.codecs.clear();
    EXPECT_TRUE(MediaEngine::loadGipsCodecs(msg));
    EXPECT_STREQ("invalid number of codecs!", msg);
    EXPECT_EQ(before, tableNames());
}
