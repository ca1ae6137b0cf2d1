#include <gtest/gtest.h>
TEST(SipUaSipp, Placeholder) {}
