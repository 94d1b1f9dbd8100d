// UTF-8 and UTF-16 conversion with its failure cases.
#include <gtest/gtest.h>

#include <string>

#include "zq/vul/exception.h"
#include "zq/vul/utf.h"

using namespace zq::vul;
namespace ex = zq::vul::exception;

namespace {

TEST(Utf8ToWide, ValidSequences) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  const Case cases[] = {
      {"", u""},
      {"LED1", u"LED1"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xED\xA0\x80", std::u16string(1, char16_t(0xD800))},  // a surrogate code point stays a unit
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
}

TEST(Utf8ToWide, InvalidSequencesRaiseInvalidSequence) {
  const std::string cases[] = {
      "\xF0\x9F\x98\x80",  // four-byte sequence
      "\xC0\x80",          // overlong two-byte form
      "\xC1\xBF",
      "\x80",          // stray continuation byte
      "\xE0\x9F\xBF",  // overlong three-byte form
      "\xC3",          // truncated
      "\xE2\x82",
      "\xC3\x28",  // missing continuation byte
      "ok\xFF",
  };
  for (const std::string& utf8 : cases) EXPECT_THROW(Utf8ToWide(utf8), ex::InvalidSequence) << utf8;
}

TEST(Utf8ToWide, OutputRangeIsChecked) {
  const std::string text = "ab\xE2\x82\xAC";
  char16_t out[3];
  EXPECT_THROW(Utf8ToWideConvert(text.data(), text.data() + text.size(), out, out + 2),
               ex::BufferOverflow);
  EXPECT_THROW(Utf8ToWideConvert(text.data(), text.data() + text.size(), nullptr, nullptr),
               ex::InvalidArgument);
  EXPECT_THROW(Utf8ToWideConvert(text.data(), text.data() + text.size(), out + 1, out),
               ex::InvalidArgument);
  Utf8ToWideConvert(text.data(), text.data() + text.size(), out, out + 3);
  EXPECT_EQ(std::u16string(out, 3), u"ab\u20AC");
  EXPECT_EQ(Utf8ToWideCount(nullptr, nullptr), 0u);
}

TEST(WideToUtf8, EncodesUnitsOneByOne) {
  struct Case {
    std::u16string wide;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"green", "green"},
      {u"\u007F", "\x7F"},
      {u"a\u0080", "a\xC2\x80"},
      {u"green\u00E9", "green\xC3\xA9"},  // plain text up to its last unit
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},  // a pair becomes two three-byte sequences
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(WideToUtf8(c.wide.data(), c.wide.size()), c.utf8);
  EXPECT_EQ(WideToUtf8(u"nul-terminated"), "nul-terminated");
  EXPECT_EQ(WideToUtf8(nullptr), "");
  // Short plain text takes a way of its own: texts around its bound, plain or not at their end,
  // with a length given or up to their NUL, all come out alike.
  for (size_t length : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
    for (bool plainEnd : {true, false}) {
      std::u16string wide(length - 1, u'n');
      std::string utf8(length - 1, 'n');
      wide += plainEnd ? u"z" : u"\u00E9";
      utf8 += plainEnd ? "z" : "\xC3\xA9";
      EXPECT_EQ(WideToUtf8(wide.data(), wide.size()), utf8)
          << length << (plainEnd ? " plain" : " accented");
      EXPECT_EQ(WideToUtf8(wide.c_str()), utf8)
          << length << (plainEnd ? " plain" : " accented") << ", up to its NUL";
    }
  }
}

TEST(WideToUtf8, OutputRangeAndLimitAreChecked) {
  const std::u16string text = u"a\u20AC";
  char out[4];
  EXPECT_THROW(WideToUtf8Convert(text.data(), text.data() + 2, out, out + 3), ex::BufferOverflow);
  EXPECT_THROW(WideToUtf8Convert(text.data(), text.data() + 2, nullptr, nullptr),
               ex::InvalidArgument);
  EXPECT_EQ(WideToUtf8Encode(out, out + 2, 0x20AC, false), -2);
  EXPECT_EQ(WideToUtf8Count(text.data(), text.data() + 2), 4u);
  EXPECT_EQ(WideToUtf8Count(text.data(), text.data() + 2, 3), 1u)
      << "stops before passing the limit";
}

}  // namespace
