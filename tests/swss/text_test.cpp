/*
 * Pins down two text helpers with table-driven cases. tokenize splits text at a delimiter the way
 * std::getline does. to_uint<T> parses an unsigned value in decimal, hex or octal and checks it
 * against a range. checkConversion runs one case at a chosen width and expects either a value or
 * the exception the case names, and the last test checks that a refusal's message names the input.
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <swss/converter.h>
#include <swss/tokenize.h>

namespace {

TEST(TokenizeTest, SplitsAsGetlineDoes)
{
    struct Case {
        std::string reason;
        std::string input;
        char delimiter;
        std::vector<std::string> expected;
    };
    // As with getline, each delimiter ends a piece, so a final delimiter adds no empty piece but
    // one between two delimiters does: "a::" gives "a" and "".
    const std::vector<Case> cases{
        {"empty text gives no piece", "", ':', {}},
        {"no delimiter gives the whole text", "abc", ':', {"abc"}},
        {"a trailing delimiter gives no empty last piece", "a:", ':', {"a"}},
        {"a leading delimiter gives an empty first piece", ":a", ':', {"", "a"}},
        {"two delimiters in a row give an empty piece", "a::b", ':', {"a", "", "b"}},
        {"the delimiter alone gives one empty piece", ":", ':', {""}},
        {"two trailing delimiters keep one empty piece", "a::", ':', {"a", ""}},
        {"a request record split at blanks", "request=pull channel=acl type=raw", ' ',
         {"request=pull", "channel=acl", "type=raw"}},
        {"a pair split at '='", "pcapOpt=a=b", '=', {"pcapOpt", "a", "b"}},
        {"other delimiters are plain characters", "a|b:c", '|', {"a", "b:c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason + ": \"" + c.input + "\"");
        EXPECT_EQ(swss::tokenize(c.input, c.delimiter), c.expected);
    }
}

// The three results a conversion can have: a value, or one of the two exceptions to_uint throws.
enum class Outcome { Value, InvalidArgument, OutOfRange };

struct ConvertCase {
    std::string reason;
    std::string input;
    uint64_t min;
    uint64_t max;
    Outcome outcome;
    // Compared only when outcome is Value.
    uint64_t value;
};

template <typename T>
void checkConversion(const ConvertCase& c)
{
    SCOPED_TRACE(c.reason + ": \"" + c.input + "\"");
    // The bounds are narrowed to T, so a case's min and max must fit the width under test.
    const T min = static_cast<T>(c.min);
    const T max = static_cast<T>(c.max);
    switch (c.outcome) {
    case Outcome::Value:
        EXPECT_EQ(swss::to_uint<T>(c.input, min, max), static_cast<T>(c.value));
        break;
    case Outcome::InvalidArgument:
        EXPECT_THROW(swss::to_uint<T>(c.input, min, max), std::invalid_argument);
        break;
    case Outcome::OutOfRange:
        EXPECT_THROW(swss::to_uint<T>(c.input, min, max), std::out_of_range);
        break;
    }
}

TEST(ToUintTest, ThirtyTwoBit)
{
    const uint64_t max32 = UINT32_MAX;
    // The prefix chooses the base: 0x or 0X for hex, a leading 0 for octal, otherwise decimal.
    const std::vector<ConvertCase> cases{
        {"decimal", "50", 0, max32, Outcome::Value, 50},
        {"hexadecimal after 0x", "0x20", 0, max32, Outcome::Value, 32},
        {"upper-case hexadecimal prefix", "0X1f", 0, max32, Outcome::Value, 31},
        {"octal after a leading zero", "010", 0, max32, Outcome::Value, 8},
        {"zero", "0", 0, max32, Outcome::Value, 0},
        {"leading blanks are accepted", "  7", 0, max32, Outcome::Value, 7},
        {"a plus sign is accepted", "+9", 0, max32, Outcome::Value, 9},
        {"the largest 32-bit value", "4294967295", 0, max32, Outcome::Value, max32},
        {"one above the 32-bit range", "4294967296", 0, max32, Outcome::InvalidArgument, 0},
        {"a negative number wraps and is out of range", "-1", 0, max32, Outcome::InvalidArgument, 0},
        {"no digits", "abc", 0, max32, Outcome::InvalidArgument, 0},
        {"empty text", "", 0, max32, Outcome::InvalidArgument, 0},
        {"blanks only", "   ", 0, max32, Outcome::InvalidArgument, 0},
        {"a trailing blank", "5 ", 0, max32, Outcome::InvalidArgument, 0},
        {"trailing letters", "12ab", 0, max32, Outcome::InvalidArgument, 0},
        {"a digit that octal does not have", "08", 0, max32, Outcome::InvalidArgument, 0},
        {"more than 64 bits", "18446744073709551616", 0, max32, Outcome::OutOfRange, 0},
        {"below an explicit minimum", "4", 5, 10, Outcome::InvalidArgument, 0},
        {"above an explicit maximum", "11", 5, 10, Outcome::InvalidArgument, 0},
        {"at an explicit bound", "10", 5, 10, Outcome::Value, 10},
    };
    for (const ConvertCase& c : cases) {
        checkConversion<uint32_t>(c);
    }
}

TEST(ToUintTest, OtherWidths)
{
    const std::vector<ConvertCase> cases8{
        {"fits 8 bits", "255", 0, UINT8_MAX, Outcome::Value, 255},
        {"does not fit 8 bits", "256", 0, UINT8_MAX, Outcome::InvalidArgument, 0},
    };
    for (const ConvertCase& c : cases8) {
        checkConversion<uint8_t>(c);
    }
    const std::vector<ConvertCase> cases64{
        {"-1 wraps to the largest 64-bit value", "-1", 0, UINT64_MAX, Outcome::Value, UINT64_MAX},
        {"the largest 64-bit value", "0xffffffffffffffff", 0, UINT64_MAX, Outcome::Value, UINT64_MAX},
        {"more than 64 bits", "0x10000000000000000", 0, UINT64_MAX, Outcome::OutOfRange, 0},
    };
    for (const ConvertCase& c : cases64) {
        checkConversion<uint64_t>(c);
    }
}

TEST(ToUintTest, RefusalNamesTheInput)
{
    // 12ab fails to parse and 300 does not fit uint8_t; both throw invalid_argument whose message
    // contains "failed to convert" and the input.
    for (const std::string input : {"12ab", "300"}) {
        SCOPED_TRACE(input);
        try {
            swss::to_uint<uint8_t>(input);
            // Reached only if to_uint returns, which fails the case.
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("failed to convert"), std::string::npos) << what;
            EXPECT_NE(what.find(input), std::string::npos) << what;
        }
    }
}

} // namespace
