// The elaboration document: buffer layout, validators, in-place insertion and growth.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "errors/ErrorRecord.h"
#include "errors/JsonEdit.h"
#include "errors/JsonValidate.h"

using namespace zqerr;
using namespace zqerr::json;

namespace {

// A record holding `text`, laid out in a buffer of exactly `capacity` bytes.
struct Document {
  // setText chooses the capacity itself, so a buffer of another size is allocated here and
  // replaces it. This allows tiny buffers such as 16 bytes, where the tests can reach the exact
  // limit.
  explicit Document(const char* text, uint32_t capacity = 512) {
    record.setText(text);
    if (capacity != record.capacity) {
      record.release();
      record.text = static_cast<char*>(std::malloc(capacity));
      record.capacity = capacity;
      layTextIntoBuffer(record.text, capacity, text);
    }
  }
  // Searched anew on each call, because every insertion moves the closing bracket.
  char* rootClose() { return findRootClose(record.text); }
  std::string text() const { return record.text; }
  ErrorRecord record;
};

TEST(Buffer, DefaultReallocateRoundsUpAndKeepsTheLayout) {
  ErrorRecord record;
  ASSERT_TRUE(defaultReallocate(&record, 100));
  EXPECT_EQ(record.capacity, 512u);
  EXPECT_STREQ(record.text, "{}");
  // The last byte of the buffer holds the sentinel, and the bytes checked between it and the text
  // are NUL.
  EXPECT_EQ(record.text[511], kBufferSentinel);
  EXPECT_EQ(record.text[2], '\0');
  EXPECT_EQ(record.text[510], '\0');
  ASSERT_TRUE(defaultReallocate(&record, 513));
  EXPECT_EQ(record.capacity, 1024u);
  EXPECT_STREQ(record.text, "{}");
  EXPECT_TRUE(defaultReallocate(&record, 600)) << "a smaller request keeps the buffer";
  EXPECT_EQ(record.capacity, 1024u);
  // A refused request must leave the present buffer and its capacity as they were.
  EXPECT_FALSE(defaultReallocate(&record, 0x80000000u));
  EXPECT_EQ(record.capacity, 1024u);
  // A request for 0 bytes frees the buffer and counts as success.
  EXPECT_TRUE(defaultReallocate(&record, 0));
  EXPECT_EQ(record.text, nullptr);
  EXPECT_EQ(record.capacity, 0u);
}

TEST(Buffer, ACodeChangeResetsTheDocument) {
  ErrorRecord record;
  record.setText(R"({"a":1})");
  EXPECT_TRUE(record.mergeCode(-5));
  EXPECT_STREQ(record.text, "{}");
  // Set again because taking on code -5 reset the document; without this text, the next check
  // could not tell a kept document from a reset one.
  record.setText(R"({"a":1})");
  EXPECT_FALSE(record.mergeCode(-6)) << "the first error stays";
  EXPECT_STREQ(record.text, R"({"a":1})");
}

TEST(Validators, TableOfValuesAndErrors) {
  struct Case {
    const char* text;
    ValueKind kind;
    uint64_t size;          // length, count or error code
    ptrdiff_t errorOffset;  // where an error was found
  };
  const Case cases[] = {
      {R"("abc")", ValueKind::String, 3, 0},
      {R"("a\"b\\c\/\u00e9")", ValueKind::String, 15, 0},
      {"\"\xc3\xa9\"", ValueKind::String, 2, 0},
      {"-", ValueKind::Number, 1, 0},
      {"007", ValueKind::Number, 3, 0},
      {"1.", ValueKind::Number, 2, 0},
      {"-1.5e+3", ValueKind::Number, 7, 0},
      {"[1, 2 ,3]", ValueKind::Array, 3, 0},
      {"[]", ValueKind::Array, 0, 0},
      {R"({ "a" : [true, null, {}] })", ValueKind::Object, 1, 0},
      {"true", ValueKind::Boolean, 0, 0},
      {"null", ValueKind::Null, 0, 0},
      {"[1,]", ValueKind::Error, kErrorTrailingComma, 3},
      {R"({"a" 1})", ValueKind::Error, kErrorColon, 5},
      {"[1 2]", ValueKind::Error, kErrorSeparator, 3},
      {"[1,", ValueKind::Error, kErrorArray, 3},
      {R"({"a":1)", ValueKind::Error, kErrorObject, 6},
      {"\"ab", ValueKind::Error, kErrorString, 3},
      {"\"a\x01\"", ValueKind::Error, kErrorString, 2},
      {"\"a\x7f\"", ValueKind::Error, kErrorString, 2},
      {R"("\x")", ValueKind::Error, kErrorEscape, 1},
      {R"("\u12g4")", ValueKind::Error, kErrorEscape, 1},
      {"1e", ValueKind::Error, kErrorString, 0},
      {"x", ValueKind::Error, kErrorString, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ValueInfo info;
    const char* end = parseValue(c.text, &info);
    EXPECT_EQ(info.kind, c.kind);
    if (c.kind == ValueKind::Error) {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(info.size, c.size);
      // The position is the offending byte, or the end of a text that stops too early: 3 for both
      // "[1,]" and "[1,". A bad escape is reported at its backslash, and a malformed number at its
      // start.
      EXPECT_EQ(info.position - c.text, c.errorOffset);
    } else {
      EXPECT_EQ(end, c.text + std::strlen(c.text));
      // The table's 0 for booleans and null is a filler, so their size is not compared.
      if (c.kind != ValueKind::Boolean && c.kind != ValueKind::Null) {
        EXPECT_EQ(info.size, c.size);
      }
    }
  }
  ValueInfo info;
  EXPECT_NE(validateNumber("1.5", &info), nullptr);
  EXPECT_TRUE(info.floating);
  EXPECT_NE(validateBoolean("false", &info), nullptr);
  EXPECT_FALSE(info.boolean);
  EXPECT_EQ(validateNumber("1e", &info), nullptr);
}

TEST(Editing, AppendsAtTheClosingBracketInOrderWithEscapes) {
  Document document("{}");
  char* at = appendStringMember(document.rootClose(), "file", "C:\\dir\\file.cpp");
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(document.text(), R"({"file":"C:\\dir\\file.cpp"})");
  // The returned pointer serves as the place for the next member, which brings its own comma.
  at = appendIntMember(at, "line", -7);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(document.text(), R"({"file":"C:\\dir\\file.cpp","line":-7})");
  // A name that already exists is added a second time, not replaced. The value exceeds the range
  // of a signed 32-bit integer, so it must be written as unsigned.
  at = appendUnsignedMember(document.rootClose(), "line", 4000000000u);
  EXPECT_EQ(document.text(), R"({"file":"C:\\dir\\file.cpp","line":-7,"line":4000000000})");
  EXPECT_NE(validateObject(document.record.text), nullptr);
}

TEST(Editing, InsertingAtTheOpeningBracketPutsTheMemberFirst) {
  Document document(R"({"old":1})");
  // Given the opening bracket, the insertion goes right behind it and the comma follows the new
  // member.
  ASSERT_NE(appendStringMember(document.record.text, "new", "v"), nullptr);
  EXPECT_EQ(document.text(), R"({"new":"v","old":1})");
  Document array("[]");
  // A null name writes the bare value, as an array element needs; an empty array gets no comma.
  ASSERT_NE(appendStringMember(array.record.text, nullptr, "x"), nullptr);
  EXPECT_EQ(array.text(), R"(["x"])");
}

TEST(Editing, EscapesControlBytesAndDel) {
  const char value[] = {
      'a', 1, 127, '\t', '\n', '"', static_cast<char>(0xC3), static_cast<char>(0xA9), 0};
  EXPECT_EQ(escapedLength(value), 1u + 6 + 6 + 2 + 2 + 2 + 1 + 1);
  Document document("{}");
  ASSERT_NE(appendStringMember(document.rootClose(), "v", value), nullptr);
  EXPECT_EQ(document.text(), "{\"v\":\"a\\u0001\\u007f\\t\\n\\\"\xc3\xa9\"}");
}

TEST(Editing, AnInsertionThatDoesNotFitChangesNothing) {
  // Of the 16 bytes, 2 hold the brackets, 1 the NUL and 1 the sentinel, which leaves 12.
  Document document("{}", 16);  // room for 12 more bytes after "{}" and its NUL
  EXPECT_EQ(appendStringMember(document.rootClose(), "k", "0123456"), nullptr);  // 13 bytes
  EXPECT_EQ(document.text(), "{}");
  EXPECT_NE(appendStringMember(document.rootClose(), "k", "012345"), nullptr);  // 12 bytes
  EXPECT_EQ(document.text(), R"({"k":"012345"})");
  // The text now takes 14 bytes and its NUL index 14, so the sentinel directly behind must be
  // untouched.
  EXPECT_EQ(document.record.text[15], kBufferSentinel);
}

TEST(Cursor, GrowsAFullBufferAndInsertsAtTheSameOffset) {
  ErrorRecord record;
  ASSERT_TRUE(record.reallocate(&record, 4));
  // Sized to nearly fill the first buffer: with 8 bytes of syntax the text is 498 long, and NUL
  // and sentinel make 500 of 512. The 12 left are too few for the next member's 27.
  const std::string filler(490, 'x');
  JsonCursor cursor = JsonCursor::atRootOf(record);
  cursor.appendString("a", filler.c_str());
  ASSERT_EQ(record.capacity, 512u);
  // Kept as an offset, because growth may move the buffer and leave old pointers into it invalid.
  const ptrdiff_t offset = cursor.position - record.text;
  cursor.appendString("b", "0123456789abcdefghij");
  EXPECT_EQ(record.capacity, 1024u);
  ASSERT_NE(cursor.position, nullptr);
  EXPECT_EQ(std::string(record.text), "{\"a\":\"" + filler + "\",\"b\":\"0123456789abcdefghij\"}");
  // The 27 bytes are the comma, 3 for the quoted name, the colon and 22 for the quoted value.
  EXPECT_EQ(record.text + offset + 27, cursor.position) << "inserted where the cursor stood";
}

// Grants only a request for 0 and touches no memory, so a record using it keeps its 512 bytes.
bool refuseGrowth(ErrorRecord*, uint32_t capacity) { return capacity == 0; }

TEST(Cursor, IsSpentWhenTheBufferCannotGrow) {
  ErrorRecord record;
  record.reallocate(&record, 4);
  ReallocateFunction standard = record.reallocate;
  const std::string filler(600, 'y');
  record.reallocate = refuseGrowth;
  // The 600-byte text cannot fit. The shorter values after it would, but a spent cursor must not
  // write them either, so the document stays empty.
  appendElaboration(record, filler.c_str(), 1, "component");
  EXPECT_STREQ(record.text, "{}");
  // Restored before the record is destroyed, since refuseGrowth frees nothing.
  record.reallocate = standard;
}

}  // namespace
