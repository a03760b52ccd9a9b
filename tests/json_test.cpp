// The JSON writer: strings that stay valid JSON whatever bytes a path holds, numbers JSON knows.
#include <gtest/gtest.h>

#include <cmath>
#include <json-glib/json-glib.h>

#include "json.h"

namespace {

// What a real parser reads back from a quoted string; "(unparsable)" when it refuses it.
std::string parsed(const std::string& literal) {
    JsonParser* p = json_parser_new();
    std::string doc = "[" + literal + "]", out = "(unparsable)";
    if (json_parser_load_from_data(p, doc.c_str(), static_cast<gssize>(doc.size()), nullptr))
        out = json_array_get_string_element(json_node_get_array(json_parser_get_root(p)), 0);
    g_object_unref(p);
    return out;
}

}  // namespace

TEST(Json, QuotedTextsReadBackAsTheyWereOrWithAReplacementCharacter) {
    struct { std::string in, literal, back; } cases[] = {
        {"/mnt/usb",            "\"/mnt/usb\"",               "/mnt/usb"},
        {"a\"b\\c",             "\"a\\\"b\\\\c\"",            "a\"b\\c"},
        {"l1\nl2\tx\x01\x7f",   "\"l1\\nl2\\tx\\u0001\\u007f\"", "l1\nl2\tx\x01\x7f"},
        {"Прага 東京 💾",        "\"Прага 東京 💾\"",           "Прага 東京 💾"},
        {"bad\xff" "end",       "\"bad\\ufffdend\"",          "bad\xef\xbf\xbd" "end"},
        {"\xc0\xaf",            "\"\\ufffd\\ufffd\"",         "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong "/"
        {"\xed\xa0\x80",        "\"\\ufffd\\ufffd\\ufffd\"",  "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"cut\xe6\x9d",         "\"cut\\ufffd\\ufffd\"",      "cut\xef\xbf\xbd\xef\xbf\xbd"},  // sequence cut at the end
        {std::string("nul\0x", 5), "\"nul\\u0000x\"",         std::string("nul", 3)},  // the parser's C string ends there
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::quote(c.in), c.literal);
        EXPECT_EQ(parsed(json::quote(c.in)), c.back) << c.literal;
    }
}

TEST(Json, NumbersAreJsonNumbersOrNull) {
    struct { double in; const char* out; } cases[] = {
        {0,                    "0"},
        {1073741824,           "1073741824"},
        {18446744073709551616.0, "1.84467e+19"},
        {1234.5678,            "1234.57"},
        {-0.25,                "-0.25"},
        {NAN,                  "null"},
        {INFINITY,             "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::number(c.in), c.out) << c.in;
}
