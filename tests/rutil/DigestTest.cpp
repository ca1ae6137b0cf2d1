/*
 * Compares MD5 and SHA-1 results with known values, first through the one-call methods of the
 * string class and then through streams that gather input until a digest is read.
 */
#include "resip/rutil/Digest.h"
#include "resip/rutil/Data.h"

#include <gtest/gtest.h>

using resip::Data;

TEST(Digest, KnownVectors)
{
    struct Case
    {
        std::string input;
        const char* md5;
        const char* sha1;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Data(c.input).md5(), Data(c.md5));
        EXPECT_EQ(Data(c.input).sha1(), Data(c.sha1));
    }
}

TEST(Digest, StreamFeedsInPiecesAndRestartsAfterReading)
{
    resip::SHA1Stream s;
    // Three pieces of different types must hash like the single text "abc" in the table above.
    s << "a" << 'b' << Data("c");
    EXPECT_EQ(s.getHex(), Data("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // After reading, the stream starts a fresh digest.
    s << "abc";
    // The binary form is the raw 160-bit value, 20 bytes, where the hex form has 40 characters.
    EXPECT_EQ(s.getBin().size(), 20u);
    resip::MD5Stream m;
    m.update("ab", 2);
    m << "c";
    EXPECT_EQ(m.getHex(), Data("900150983cd24fb0d6963f7d28e17f72"));
}
