/*
 * Checks ownership in contacts and contact lists. A contact copies its group names, and a copied
 * contact shares nothing with its source, so either may change or die first. A list takes over
 * contacts passed to append() but stores copies of those given to push_back(), in order of
 * insertion.
 */
#include "BrevantoXML/ContactList.h"

#include <gtest/gtest.h>

using namespace brevanto;

TEST(ContactTest, CopyIsDeepAndOutlivesItsSource)
{
    // A made-up address that is only stored and compared, never dereferenced.
    BrevantoXML* owner = reinterpret_cast<BrevantoXML*>(0x1);
    BrevantoXML::Contact::GroupList groups;
    groups.push_back(std::string("friends"));
    std::string work = "work";
    // Adding by pointer must copy the text too: the later change to `work` may not reach the
    // group.
    groups.push_back(&work);
    work = "changed";

    BrevantoXML::Contact* source =
        new BrevantoXML::Contact(owner, "id1", "sip:a@b", "a@b", S10N_TO, "Al", groups);
    BrevantoXML::Contact copy(*source);
    *source->groups.items[0] = "mutated";
    delete source;

    EXPECT_EQ(copy.getId(), "id1");
    EXPECT_EQ(copy.getSipUri(), "sip:a@b");
    EXPECT_EQ(copy.getJabberId(), "a@b");
    EXPECT_EQ(copy.getNickName(), "Al");
    EXPECT_EQ(copy.getSubscriptionState(), S10N_TO);
    EXPECT_EQ(copy.getOwner(), owner);
    ASSERT_EQ(copy.getGroups().count, 2);
    EXPECT_EQ(*copy.getGroups().items[0], "friends");
    EXPECT_EQ(*copy.getGroups().items[1], "work");

    BrevantoXML::Contact shortForm(nullptr, "id2", "", "");
    EXPECT_EQ(shortForm.getGroups().count, 0);
    EXPECT_EQ(shortForm.getNickName(), "");
    EXPECT_EQ(shortForm.getSubscriptionState(), S10N_UNKNOWN);
}

TEST(ContactTest, ListOwnsAppendedContactsInOrder)
{
    BrevantoXML::ContactList list;
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.err, 0);
    EXPECT_TRUE(list.err_text.empty());
    EXPECT_TRUE(list.msg.empty());

    BrevantoXML::Contact kept(nullptr, "kept", "", "");
    list.append(new BrevantoXML::Contact(nullptr, "owned", "", ""));
    list.push_back(kept);
    // Both push_back() forms must copy, as `kept` lives on the stack and the list deletes its
    // contacts.
    list.push_back(&kept);
    kept.id = "changed";

    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.items[0]->getId(), "owned");
    EXPECT_EQ(list.items[1]->getId(), "kept");
    EXPECT_EQ(list.items[2]->getId(), "kept");
    EXPECT_NE(list.items[1], list.items[2]);
    // Destroying the list deletes its contacts (checked by the leak checker).
}
