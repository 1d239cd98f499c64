// The conversions between the core's UTF-16 texts and the UTF-8 of the
// platform: well-formed text both ways, and what becomes of text that is not.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "link/Text.h"

namespace deza {
namespace {

// One conversion case used in both directions: in FromUtf8Test the utf8 field is the input and
// utf16 the expected result, and in ToUtf8Test it is the other way round, so an ill-formed input
// only has to hold in the direction it is listed under.
struct Utf8Case {
  const char* name;
  // A std::string built with an explicit length, as in EmbeddedNul, keeps a NUL byte, so the case
  // shows the conversion does not stop at the first zero.
  std::string utf8;
  std::u16string utf16;
};

// Found by gtest through argument lookup in this namespace; a failing case is then reported by its
// name rather than as a dump of its bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class FromUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

// Compares whole strings, so one U+FFFD too many or too few fails. In CutShortInTheMiddle, for
// example, the two bytes of an unfinished three-byte character form one maximal part and give one
// U+FFFD, and the following A is read afresh.
TEST_P(FromUtf8Test, Decodes) { EXPECT_EQ(FromUtf8(GetParam().utf8), GetParam().utf16); }

// Each ill-formed piece becomes one U+FFFD per maximal part that could have
// begun a character; a byte that cannot continue the piece is read afresh.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromUtf8Test,
    ::testing::Values(
        Utf8Case{"Empty", "", u""},
        Utf8Case{"Ascii", "COM3 ttyUSB0", u"COM3 ttyUSB0"},
        Utf8Case{"TwoBytes", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        Utf8Case{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
        Utf8Case{"LastBeforeSurrogates", "\xED\x9F\xBF", u"\uD7FF"},
        Utf8Case{"FirstAfterSurrogates", "\xEE\x80\x80", u"\uE000"},
        Utf8Case{"NonBmp", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        Utf8Case{"FirstNonBmp", "\xF0\x90\x80\x80", u"\xD800\xDC00"},
        Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        Utf8Case{"LoneContinuation", "a\x80z", u"a\uFFFDz"},
        Utf8Case{"BytesNeverUsed", "\xC0\xC1\xF5\xF8\xFE\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"OverlongSlash", "..\xC0\xAF" "x", u"..\uFFFD\uFFFDx"},
        Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"EncodedHighSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"EncodedLowSurrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"AboveLastCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"CutShortInTheMiddle", "\xE2\x82" "A", u"\uFFFDA"},
        Utf8Case{"CutShortAtTheEnd", "a\xE2\x82", u"a\uFFFD"},
        Utf8Case{"LeadThenAsciiAtTheEnd", "\xF0" "A", u"\uFFFDA"},
        Utf8Case{"ThreeByteLeadThenAsciiAtTheEnd", "\xE2" "AB", u"\uFFFDAB"},
        Utf8Case{"CutShortFourBytesThenAscii", "\xF0\x9F\x98" "!", u"\uFFFD!"},
        Utf8Case{"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

class ToUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

// The encoder has only one way to fail: a surrogate without its partner becomes the three-byte
// form of U+FFFD.
TEST_P(ToUtf8Test, Encodes) { EXPECT_EQ(ToUtf8(GetParam().utf16), GetParam().utf8); }

// A surrogate without its partner becomes U+FFFD; the text around it stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToUtf8Test,
    ::testing::Values(
        Utf8Case{"Empty", "", u""},
        Utf8Case{"Ascii", "Firmware/KX8_V10.mmc", u"Firmware/KX8_V10.mmc"},
        Utf8Case{"TwoBytes", "\xC3\xA9", u"\u00E9"},
        Utf8Case{"LastTwoBytes", "\xDF\xBF", u"\u07FF"},
        Utf8Case{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
        Utf8Case{"LastBmp", "\xEF\xBF\xBF", u"\uFFFF"},
        Utf8Case{"NonBmp", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        Utf8Case{"HighSurrogateAtTheEnd", "a\xEF\xBF\xBD", u"a\xD83D"},
        Utf8Case{"HighSurrogateBeforeAscii", "\xEF\xBF\xBD" "A", u"\xD83D" u"A"},
        Utf8Case{"LoneLowSurrogate", "a\xEF\xBF\xBD" "b", u"a\xDE00" u"b"},
        Utf8Case{"PairInTheWrongOrder", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDE00\xD83D"},
        Utf8Case{"TwoHighSurrogatesThenLow", "\xEF\xBF\xBD\xF0\x9F\x98\x80", u"\xD83D\xD83D\xDE00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, WellFormedTextSurvivesTheRoundTrip) {
  // Mixes ASCII, two- and three-byte characters, a surrogate pair and the pair for the last code
  // point. Lone surrogates are left out because ToUtf8 replaces them, so they could not come back
  // unchanged.
  const std::u16string text = u"Velbrook \u00C9\u20AC \xD83D\xDE00 \xDBFF\xDFFF end";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

}  // namespace
}  // namespace deza
