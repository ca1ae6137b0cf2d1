// Framing of messages on a byte stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resip/stack/MsgHeaderScanner.h"
#include "resip/stack/SipMessage.h"

using namespace resip;

namespace
{

// callId also goes into the branch, so two messages in one stream differ in more than their
// bodies. Content-Length is taken from the body, which lets tests compare framed output byte for
// byte.
std::string message(const std::string& body, const std::string& callId = "a1")
{
    return "MESSAGE sip:u@example.com SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK" + callId +
           "\r\nTo: <sip:u@example.com>\r\nFrom: <sip:v@example.com>;tag=1\r\nCall-ID: " + callId +
           "\r\nCSeq: 1 MESSAGE\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// Each string stands for one read from the socket. The framer keeps its state between calls, while
// the returned messages and the error total cover this call only; *errors is overwritten, not
// added to.
std::vector<Data> feed(StreamFramer& f, const std::vector<std::string>& reads,
                       int* errors = nullptr)
{
    std::vector<Data> out;
    int e = 0;
    for (const std::string& r : reads)
        e += f.add(r.data(), r.size(), out);
    if (errors)
        *errors = e;
    return out;
}

TEST(StreamFramerTest, KeepAliveFillerProducesNothing)
{
    StreamFramer f;
    // The explicit length is needed because the literal would otherwise end at its leading zero
    // byte.
    EXPECT_TRUE(feed(f, {"\r\n\r\n", std::string("\0\n", 2)}).empty());
    EXPECT_EQ(f.state(), StreamFramer::NewMessage);
}

TEST(StreamFramerTest, MessageThenHalfOfTheNext)
{
    StreamFramer f;
    std::string one = message("");
    std::string two = message("hello", "b2");
    // The start line takes 35 bytes, so 40 cut the second message just after "Via: ". The strings
    // of this read are gone by the next feed, so the framer must have kept those bytes itself.
    std::vector<Data> out = feed(f, {one + two.substr(0, 40)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], one);
    EXPECT_EQ(f.state(), StreamFramer::ReadingHeaders);
    out = feed(f, {two.substr(40)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], two);
}

TEST(StreamFramerTest, BodyInThreeReadsAndTheNextMessageWithTheLast)
{
    StreamFramer f;
    std::string body(300, 'x');
    std::string one = message(body);
    std::string two = message("", "c3");
    // Includes the blank line, so headerLen + 100 is exactly 100 bytes into the body.
    std::size_t headerLen = one.size() - body.size();
    std::vector<Data> out = feed(f, {one.substr(0, headerLen + 100)});
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(f.state(), StreamFramer::PartialBody);
    // The last read holds body bytes 200 to 299 and a whole further message; both must come out of
    // the same call.
    out = feed(f, {one.substr(headerLen + 100, 100), one.substr(headerLen + 200) + two});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], one);
    std::unique_ptr<SipMessage> m(SipMessage::make(out[0]));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getRawBody().size(), 300u);
    EXPECT_EQ(out[1], two);
}

TEST(StreamFramerTest, ResynchronisesAfterGarbage)
{
    StreamFramer f;
    std::string good = message("ok");
    int errors = 0;
    std::vector<Data> out = feed(f, {"garbage here\r\n" + good}, &errors);
    EXPECT_EQ(errors, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], good);

    // a bad header line inside a message drops that message only
    std::string bad = "OPTIONS sip:a@b SIP/2.0\r\nno colon here\r\n\r\n";
    // Goes on with the same framer, so it also shows that the earlier garbage left nothing behind.
    out = feed(f, {bad, good}, &errors);
    EXPECT_GE(errors, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], good);
}

TEST(StreamFramerTest, BoundsOnHeaderBlockAndBody)
{
    StreamFramer f(1024, 4096);
    std::string huge = "OPTIONS sip:a@b SIP/2.0\r\nX: " + std::string(2000, 'a') + "\r\n\r\n";
    int errors = 0;
    std::vector<Data> out = feed(f, {huge}, &errors);
    EXPECT_TRUE(out.empty());
    EXPECT_GE(errors, 1);

    StreamFramer g(1024, 4096);
    std::string big = "OPTIONS sip:a@b SIP/2.0\r\nContent-Length: 999999999\r\n\r\n";
    // An empty result alone would prove little, since the announced body never arrives; the error
    // count shows that the length itself was refused.
    out = feed(g, {big}, &errors);
    EXPECT_TRUE(out.empty());
    // the refused start line is skipped; the lines after it are no start lines either
    EXPECT_GE(errors, 1);
    EXPECT_EQ(g.state(), StreamFramer::NewMessage);
    std::vector<Data> none;
    StreamFramer g2(1024, 4096);
    // Holds back the last two digits, so the line reads 9999999, still above 4096. The header
    // block is completed only by the next add, which pins the error and its reason to that call.
    g2.add(big.data(), big.find("\r\n\r\n") - 2, none);
    EXPECT_EQ(g2.add("\r\n\r\n", 4, none), 1);
    EXPECT_EQ(g2.lastError(), "Content-Length above the limit");

    StreamFramer h;
    // Repeating Content-Length is an error even when both values agree.
    out = feed(h, {"OPTIONS sip:a@b SIP/2.0\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n"},
               &errors);
    EXPECT_GE(errors, 1);
    EXPECT_TRUE(out.empty());
}

TEST(StreamFramerTest, ByteByByteGivesTheSameMessages)
{
    std::string stream =
        "\r\n" + message("abc") + "\r\n\r\n" + message("", "z") + message("0123456789", "q");
    StreamFramer f;
    std::vector<Data> out;
    // Puts a read boundary at every position, including between CR and LF and inside the length
    // digits. c is gone after each pass, so the framer cannot rely on the pointer it was given.
    for (char c : stream)
        f.add(&c, 1, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2], message("0123456789", "q"));
}

} // namespace
