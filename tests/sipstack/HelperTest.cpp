// Building requests, responses, CANCEL and ACK.
#include <gtest/gtest.h>

#include <memory>

#include "resip/stack/Helper.h"
#include "resip/stack/SipMessage.h"

using namespace resip;

namespace
{

// Builds a fresh INVITE owned by the caller. The Route and Record-Route entries are there so that
// the tests can see which of them a derived message takes over: CANCEL keeps the Route, and a 180
// response copies the Record-Route.
std::unique_ptr<SipMessage> invite()
{
    std::unique_ptr<SipMessage> inv(
        Helper::makeInvite(NameAddr("<sip:bob@biloxi.example.com>"),
                           NameAddr("\"Alice\" <sip:alice@atlanta.example.com>"),
                           NameAddr("<sip:alice@10.0.0.1:5060>")));
    inv->header(h_Routes).push_back(NameAddr("<sip:proxy.example.com;lr>"));
    inv->header(h_RecordRoutes).push_back(NameAddr("<sip:rr.example.com;lr>"));
    return inv;
}

TEST(HelperTest, RequestHasTheMandatoryHeaders)
{
    std::unique_ptr<SipMessage> inv = invite();
    EXPECT_TRUE(inv->isWellFormed());
    EXPECT_EQ(inv->header(h_RequestLine).uri().toData(), "sip:bob@biloxi.example.com");
    EXPECT_FALSE(inv->header(h_From).param(p_tag).empty());
    // The To tag is chosen by the answering side, so a new request must not carry one.
    EXPECT_FALSE(inv->header(h_To).exists(p_tag));
    EXPECT_EQ(inv->header(h_MaxForwards).value(), 70u);
    EXPECT_EQ(inv->header(h_CSeq).method(), INVITE);
    EXPECT_TRUE(inv->header(h_Vias).front().param(p_branch).prefix("z9hG4bK"));
    // the text it writes (once the transport has filled in the Via) reads back
    inv->header(h_Vias).front().sentHost() = "10.0.0.1";
    // The parser hands over a raw pointer that the caller owns; it is checked for null before use.
    std::unique_ptr<SipMessage> back(SipMessage::make(inv->toData()));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isWellFormed());

    std::unique_ptr<SipMessage> other = invite();
    // A second INVITE to the same target gets its own Call-ID and branch, so the two cannot be
    // mistaken for one transaction.
    EXPECT_NE(other->header(h_CallId).value(), inv->header(h_CallId).value());
    EXPECT_NE(other->getTransactionId(), inv->getTransactionId());

    std::unique_ptr<SipMessage> reg(Helper::makeRegister(NameAddr("<sip:alice@example.com>"),
                                                         NameAddr("<sip:alice@example.com>")));
    // A REGISTER is addressed to the domain, so the user part of the address of record is dropped
    // from the request line.
    EXPECT_EQ(reg->header(h_RequestLine).uri().toData(), "sip:example.com");
}

TEST(HelperTest, ResponseCopiesTheTransactionHeaders)
{
    std::unique_ptr<SipMessage> inv = invite();
    SipMessage ringing;
    // With an empty reason the standard phrase for the code is filled in, here "Ringing" for 180;
    // the empty host and warning texts leave out the Warning header.
    Helper::makeResponse(ringing, *inv, 180, "", "", "");
    EXPECT_TRUE(ringing.isResponse());
    EXPECT_EQ(ringing.header(h_StatusLine).statusCode(), 180);
    EXPECT_EQ(ringing.header(h_StatusLine).reason(), "Ringing");
    EXPECT_EQ(ringing.header(h_CallId).value(), inv->header(h_CallId).value());
    EXPECT_EQ(ringing.header(h_From).param(p_tag), inv->header(h_From).param(p_tag));
    // The INVITE had no To tag, so the response has to add one.
    EXPECT_FALSE(ringing.header(h_To).param(p_tag).empty());
    EXPECT_EQ(ringing.header(h_RecordRoutes).size(), 1u);
    EXPECT_FALSE(ringing.exists(h_Contacts));
    EXPECT_FALSE(ringing.exists(h_Warnings));
    EXPECT_EQ(ringing.getTransactionId(), inv->getTransactionId());
    EXPECT_TRUE(ringing.isWellFormed());

    // A 100 only stops retransmissions on one hop and sets up no dialog, so it gets neither a To
    // tag nor the Record-Route.
    std::unique_ptr<SipMessage> trying(Helper::makeResponse(*inv, 100));
    EXPECT_FALSE(trying->header(h_To).exists(p_tag));
    EXPECT_FALSE(trying->exists(h_RecordRoutes));

    std::unique_ptr<SipMessage> busy(
        Helper::makeResponse(*inv, 486, "Busy Now", "host1", "try later"));
    EXPECT_EQ(busy->header(h_StatusLine).reason(), "Busy Now");
    ASSERT_TRUE(busy->exists(h_Warnings));
    // The warning value is put together from code 399, the host and the quoted text.
    EXPECT_EQ(busy->header(h_Warnings).front().value(), "399 host1 \"try later\"");
}

TEST(HelperTest, CancelAndFailureAckMatchTheInvite)
{
    std::unique_ptr<SipMessage> inv = invite();
    std::unique_ptr<SipMessage> cancel(Helper::makeCancel(*inv));
    EXPECT_EQ(cancel->method(), CANCEL);
    // A CANCEL is matched to its INVITE by the top Via branch, so it repeats the request URI, that
    // single Via and the CSeq number, and only the method differs. The Route is kept so that it
    // takes the same path.
    EXPECT_EQ(cancel->header(h_RequestLine).uri(), inv->header(h_RequestLine).uri());
    EXPECT_EQ(cancel->header(h_CSeq).sequence(), inv->header(h_CSeq).sequence());
    EXPECT_EQ(cancel->header(h_CSeq).method(), CANCEL);
    EXPECT_EQ(cancel->header(h_Vias).size(), 1u);
    EXPECT_EQ(cancel->getTransactionId(), inv->getTransactionId());
    EXPECT_EQ(cancel->header(h_Routes).size(), 1u);
    EXPECT_FALSE(cancel->exists(h_Contacts));
    EXPECT_FALSE(cancel->exists(h_RecordRoutes));
    EXPECT_TRUE(cancel->isWellFormed());

    std::unique_ptr<SipMessage> busy(Helper::makeResponse(*inv, 486));
    std::unique_ptr<SipMessage> ack(Helper::makeFailureAck(*inv, *busy));
    EXPECT_EQ(ack->method(), ACK);
    // The To header must come from the response, as the INVITE has no tag there.
    EXPECT_EQ(ack->header(h_To).param(p_tag), busy->header(h_To).param(p_tag));
    // The ACK for a refused INVITE belongs to the same transaction and therefore reuses its
    // branch.
    EXPECT_EQ(ack->getTransactionId(), inv->getTransactionId());
    EXPECT_TRUE(ack->isWellFormed());
}

} // namespace
