/*
 * Checks the MD5 class against known digests and against itself over its different inputs: memory
 * in one go or in pieces, a stream, a C FILE and an ifstream. digestOf hashes a string in one
 * update and supplies the reference value for the stream and file tests, while hexOf turns a
 * finished object into text. The normal order is update, finalize, then reading the digest. The
 * last test breaks that order and pins down what happens, then covers restarting and copying.
 */
#include "md5/MD5.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

using brevanto::MD5;

namespace
{

// hex_digest() returns a new[] array that the caller owns; the unique_ptr frees it once the text
// has been copied into the returned string.
std::string hexOf(MD5& md5)
{
    std::unique_ptr<char[]> hex(md5.hex_digest());
    return hex.get();
}

std::string digestOf(const std::string& text)
{
    MD5 md5;
    // update takes a non-const pointer, so the const is cast away. That holds only while update
    // merely reads its input, above all for the string literals passed further down.
    md5.update(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
               (unsigned)text.size());
    md5.finalize();
    return hexOf(md5);
}

// A stream buffer that counts the sizes of the reads made on it.
class CountingBuf : public std::stringbuf
{
public:
    explicit CountingBuf(const std::string& s) : std::stringbuf(s) {}
    std::vector<std::streamsize> reads;

protected:
    // Block reads on an istream end up here. The size recorded is what was delivered, not what was
    // asked for, so a short last read shows.
    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        std::streamsize got = std::stringbuf::xsgetn(s, n);
        reads.push_back(got);
        return got;
    }
};

} // namespace

TEST(MD5, Rfc1321TestSuite)
{
    struct Case
    {
        std::string input;
        const char* digest;
    };
    // The lengths matter because MD5 works on 64-byte blocks: the 62-character input leaves no
    // room for the padding and length, which spill into a second block, and the 80-character one
    // fills a block and starts another.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {[]
         {
             std::string s;
             for (int i = 0; i < 8; ++i)
             {
                 s += "1234567890";
             }
             return s;
         }(),
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.digest, digestOf(c.input));
        // Fed in pieces of 7 bytes the digest is the same.
        MD5 pieces;
        // 7 doesn't divide 64, so in the 80-byte input the tenth piece, bytes 63 to 69, straddles
        // a block boundary. For the empty input the loop never runs and finalize works without any
        // update.
        for (size_t off = 0; off < c.input.size(); off += 7)
        {
            std::string part = c.input.substr(off, 7);
            pieces.update(reinterpret_cast<unsigned char*>(&part[0]), (unsigned)part.size());
        }
        pieces.finalize();
        EXPECT_EQ(c.digest, hexOf(pieces));
    }

    // The raw digest holds the same bytes as the hex text.
    MD5 abc;
    abc.update(reinterpret_cast<unsigned char*>(const_cast<char*>("abc")), 3);
    abc.finalize();
    std::unique_ptr<unsigned char[]> raw(abc.raw_digest());
    // The first and last of the 16 bytes, matching the 90 and 72 at the ends of the hex text.
    EXPECT_EQ(0x90, raw[0]);
    EXPECT_EQ(0x72, raw[15]);
    std::ostringstream os;
    os << abc;
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", os.str());
}

TEST(MD5, StreamIsReadInPiecesOf1024)
{
    // 2500 bytes split into 1024 + 1024 + 452, the three reads expected below.
    std::string data(2500, '\0');
    for (size_t i = 0; i < data.size(); ++i)
    {
        data[i] = (char)(i * 31 + 7);
    }
    CountingBuf buf(data);
    std::istream in(&buf);
    MD5 fromStream(in);
    EXPECT_EQ(digestOf(data), hexOf(fromStream));
    // At least three, since a further empty read at the end would do no harm; the assertion also
    // guards the indexing that follows.
    ASSERT_GE(buf.reads.size(), 3u);
    EXPECT_EQ(1024, buf.reads[0]);
    EXPECT_EQ(1024, buf.reads[1]);
    EXPECT_EQ(452, buf.reads[2]);
    EXPECT_TRUE(in.eof());
}

TEST(MD5, FilesAreReadWholeAndClosed)
{
    testsupport::TempDir dir;
    dir.write("empty", "");
    std::string data(3000, 'x');
    dir.write("data", data);

    // The test keeps no pointer to the opened FILE, so closing it has to be the constructor's job.
    MD5 empty(std::fopen(dir.file("empty").c_str(), "rb"));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hexOf(empty));

    MD5 whole(std::fopen(dir.file("data").c_str(), "rb"));
    EXPECT_EQ(digestOf(data), hexOf(whole));

    std::ifstream f(dir.file("data"), std::ios::binary);
    MD5 fromIfstream(f);
    EXPECT_EQ(digestOf(data), hexOf(fromIfstream));
    EXPECT_TRUE(f.is_open()); // the stream is left open
}

TEST(MD5, MisuseIsIgnored)
{
    MD5 md5;
    // Before finalize: an empty text and 16 bytes that are no digest.
    EXPECT_EQ("", hexOf(md5));
    // Even before finalize the caller gets an array to free; its contents are left unchecked.
    std::unique_ptr<unsigned char[]> early(md5.raw_digest());
    ASSERT_TRUE(early);

    md5.update(reinterpret_cast<unsigned char*>(const_cast<char*>("abc")), 3);
    md5.finalize();
    // Neither this update nor the second finalize changes the result, which stays the digest of
    // "abc".
    md5.update(reinterpret_cast<unsigned char*>(const_cast<char*>("more")), 4);
    md5.finalize();
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hexOf(md5));

    // init starts over.
    md5.init();
    md5.finalize();
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hexOf(md5));

    // A copy carries the running state.
    MD5 running;
    // "ab" goes into the original and "c" only into the copy, so the digest of "abc" comes out
    // only if the buffered bytes and the length were copied too.
    running.update(reinterpret_cast<unsigned char*>(const_cast<char*>("ab")), 2);
    MD5 copy = running;
    copy.update(reinterpret_cast<unsigned char*>(const_cast<char*>("c")), 1);
    copy.finalize();
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hexOf(copy));
}
