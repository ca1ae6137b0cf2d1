/*
 * Pins down how reply text becomes a StringMap, how values are looked up in it, and how text is
 * escaped and unescaped for requests. These are plain text functions, so no test server is
 * involved. Parsing reports failure through its flag and also places Success and Failure entries
 * in the map, while the lookup returns true on error.
 */
#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "BrevantoSslOps/SslOpsHelper.h"

#include <gtest/gtest.h>

#include <string>

using brevanto::SslOpsHelper;
using brevanto::StringMap;

namespace
{
struct ParseCase
{
    const char* name;
    std::string text;
    StringMap expected;
    bool failed;
};

// A pair is stored when its line feed arrives, so an unfinished last line is lost. Until an equals
// sign is seen, line feeds and bracketed text are dropped from the key, which is why "a\nb=1"
// yields "ab". After it, further equals signs and brackets belong to the value.
TEST(ReplyParser, TableOfReplies)
{
    // Text without pairs, such as an HTML error page, gives an empty map but no failure, so
    // callers must also handle missing keys. Only the password entry is unescaped here: "%2B"
    // becomes a plus, while a literal plus and the invalid "%zz" stay as they are.
    const ParseCase cases[] = {
        {"crlf and quotes",
         "Success=1\r\nFailure=\r\nmemory:string:Username=\"joe\"\r\n",
         {{"Success", "1"}, {"Failure", ""}, {"memory:string:Username", "joe"}},
         false},
        {"missing last line feed drops the last pair", "a=1\nb=2", {{"a", "1"}}, false},
        {"line without equals runs into the next key", "a\nb=1\n", {{"ab", "1"}}, false},
        {"first duplicate wins", "k=first\nk=second\n", {{"k", "first"}}, false},
        {"value keeps equals and brackets",
         "url=https://h/x?a=b;c=[d]\n",
         {{"url", "https://h/x?a=b;c=[d]"}},
         false},
        {"section headers are dropped",
         "[General]\nSuccess=1\n[Other]\nx=y\n",
         {{"Success", "1"}, {"x", "y"}},
         false},
        {"bracket inside a key drops the bracketed part", "ab[cd]ef=1\n", {{"abef", "1"}}, false},
        {"section spans line feeds", "[a\nb]k=v\n", {{"k", "v"}}, false},
        {"leading blanks of the text only", "  a=1\n  b=2\n", {{"a", "1"}, {"  b", "2"}}, false},
        {"tabs stay in keys", "\tk=v\n", {{"\tk", "v"}}, false},
        {"password is unescaped",
         "memory:password:Password=a%2Bb%3Bc+d%zz\n",
         {{"memory:password:Password", "a+b;c+d%zz"}},
         false},
        {"other keys stay escaped",
         "memory:string:Other=a%2Bb\n",
         {{"memory:string:Other", "a%2Bb"}},
         false},
        {"empty key and value", "=\n", {{"", ""}}, false},
        {"no pairs at all", "just some text", {}, false},
        {"html error page", "<html><body>error 500</body></html>\n", {}, false},
        {"empty text", "", {{"Success", "0"}, {"Failure", "buffer recvd is null or empty!"}}, true},
    };
    for (const ParseCase& c : cases)
    {
        // Starts as the opposite of the expected result, so the case passes only if the parser
        // writes the flag on success as well as on failure.
        bool failed = !c.failed;
        StringMap got = SslOpsHelper::parseResponseToStringMap(c.text.c_str(), &failed);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(failed, c.failed) << c.name;
    }
    bool failed = false;
    StringMap got = SslOpsHelper::parseResponseToStringMap(nullptr, &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(got["Failure"], "buffer recvd is null or empty!");
}

TEST(ReplyParser, LongKeysAndValuesHaveNoLimit)
{
    std::string key(10000, 'k');
    std::string value(20000, 'v');
    bool failed = true;
    StringMap got =
        SslOpsHelper::parseResponseToStringMap((key + "=" + value + "\n").c_str(), &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(got[key], value);
}

TEST(ReplyParser, EscapeAndUnescape)
{
    EXPECT_EQ(SslOpsHelper::escape("a b/c;d=e%f+g@h"), "a%20b%2Fc%3Bd%3De%25f%2Bg%40h");
    EXPECT_EQ(SslOpsHelper::escape("2.00"), "2%2E00");
    EXPECT_EQ(SslOpsHelper::escape("\xff\x01"), "%FF%01");
    // Hex digits work in either case, a plus is not turned into a space, and a cut-off "%4" is
    // kept.
    EXPECT_EQ(SslOpsHelper::unescape("%41%6a%2b+%4"), "Aj++%4");
    EXPECT_EQ(SslOpsHelper::unescape("100%"), "100%");
    // "%G1" stays as three characters and "%00" becomes one zero byte, which with "x" makes 5. The
    // size is compared because a C string would end at that zero byte.
    EXPECT_EQ(SslOpsHelper::unescape("%G1%00x").size(), 5u);
    for (const std::string& s : {std::string(), std::string("plain"), std::string("a b;c=d%e"),
                                 std::string("nul\0byte", 8)})
        EXPECT_EQ(SslOpsHelper::unescape(SslOpsHelper::escape(s)), s);

    // The returned arrays belong to the caller and are released through the API's own delete
    // function.
    char* quoted = brevanto::BrevantoSslOpsAPI::quoteCGIParameter("a b/");
    EXPECT_STREQ(quoted, "a%20b%2F");
    brevanto::BrevantoSslOpsAPI::BrevantoSslOpsAPI_delete_array(quoted);
    char* unquoted = brevanto::BrevantoSslOpsAPI::unquoteCGIParameter("a%20b");
    EXPECT_STREQ(unquoted, "a b");
    brevanto::BrevantoSslOpsAPI::BrevantoSslOpsAPI_delete_array(unquoted);
    int length = -1;
    char* array = brevanto::string_to_char_array("abc", &length);
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(array, "abc");
    brevanto::BrevantoSslOpsAPI::BrevantoSslOpsAPI_delete_array(array);
}

// A failed lookup leaves value as it was, and a successful one leaves err as it was, so the return
// value is what tells them apart.
TEST(ReplyParser, ValueLookupErrors)
{
    char err[256] = "";
    std::string value = "untouched";
    EXPECT_TRUE(SslOpsHelper::getValueFromStringMap(StringMap(), "Success", value, err));
    EXPECT_STREQ(err, "Parameter 1 to getValueFromCStrMap() is empty!");
    StringMap map = {{"Success", "1"}};
    EXPECT_TRUE(SslOpsHelper::getValueFromStringMap(map, "Failure", value, err));
    EXPECT_STREQ(err, "Oops! error. could not find a value for key (2)");
    EXPECT_EQ(value, "untouched");
    err[0] = '\0';
    EXPECT_FALSE(SslOpsHelper::getValueFromStringMap(map, "Success", value, err));
    EXPECT_EQ(value, "1");
    EXPECT_STREQ(err, "");
}
} // namespace
