// The exception families: codes, texts and the elaboration document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "errors/Exception.h"
#include "vexacpp/HResultException.h"
#include "zq/vul/exception.h"

namespace {

TEST(HResultException, NotImplAtLine42NamesFileLineAndComponentInOrder) {
  try {
    throw vexacpp::NotImplException("src/vexacpp/Expert.cpp", 42);
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(),
                 R"({"file":"src/vexacpp/Expert.cpp","line":42,"component":"zqlyxVexaExpert"})");
  }
}

TEST(HResultException, EachClassCarriesItsFixedCode) {
  auto codeOf = [](auto&& raise) -> HRESULT {
    try {
      raise();
    } catch (const vexacpp::HResultException& error) {
      return error.code();
    }
    return S_OK;
  };
  EXPECT_EQ(codeOf([] { VEXACPP_THROW(FailException); }), E_FAIL);
  EXPECT_EQ(codeOf([] { VEXACPP_THROW(OutOfMemoryException); }), E_OUTOFMEMORY);
  EXPECT_EQ(codeOf([] { VEXACPP_THROW(NotImplException); }), E_NOTIMPL);
  EXPECT_EQ(codeOf([] { VEXACPP_THROW(UnexpectedException); }), E_UNEXPECTED);
  EXPECT_EQ(codeOf([] { VEXACPP_THROW(ItemNotExistException); }),
            static_cast<HRESULT>(0x80040375u));
  EXPECT_EQ(codeOf([] { VEXACPP_THROW_HRESULT(static_cast<HRESULT>(0x80040371u)); }),
            static_cast<HRESULT>(0x80040371u));
}

TEST(HResultException, CopiesKeepTheirOwnDocument) {
  std::string original;
  vexacpp::FailException* copy = nullptr;
  {
    vexacpp::FailException error("a.cpp", 3);
    // The text is copied out because error is destroyed at the end of this block. The copied
    // exception is read only after that, so it must own its document.
    original = error.what();
    // A copy that outlives its source, never thrown.
    // NOLINTNEXTLINE(bugprone-throw-keyword-missing)
    copy = new vexacpp::FailException(error);
  }
  EXPECT_EQ(copy->what(), original);
  auto parsed = nlohmann::json::parse(copy->what());
  EXPECT_EQ(parsed["line"], 3);
  delete copy;
}

TEST(HResultException, ALongFileNameGrowsTheDocument) {
  // With 2000 characters in the name the document comes to 2050: 9 before the name and 41 after
  // it. That no longer fits in 2048, and the capacity expected below is 4096.
  const std::string file(2000, 'f');
  vexacpp::FailException error(file.c_str(), 1);
  auto parsed = nlohmann::json::parse(error.what());
  EXPECT_EQ(parsed["file"], file);
  EXPECT_EQ(parsed["component"], "zqlyxVexaExpert");
  EXPECT_EQ(error.record().capacity, 4096u);
}

TEST(VulException, TextsAndCodes) {
  struct Case {
    // A reference keeps the derived type; a member held by value would be sliced to the base
    // class.
    const zq::vul::exception::Exception& error;
    const char* what;
    uint32_t code;
  };
  const zq::vul::exception::Exception base("f", 1);
  const zq::vul::exception::InvalidArgument invalidArgument("f", 2);
  const zq::vul::exception::OutOfRange outOfRange("f", 3);
  const zq::vul::exception::BufferOverflow overflow("f", 4);
  const zq::vul::exception::InvalidSequence sequence("f", 5);
  const Case cases[] = {
      {base, "unspecified exception", 0xFFFFFFFF},
      {invalidArgument, "Invalid argument(s)", 0x8ABC700F},
      {outOfRange, "Out of range", 0x8ABC7007},
      {overflow, "Buffer overflowed", 0x8ABC7017},
      {sequence, "Invalid UTF8 encoding sequence", 0x8ABC7030},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.error.what(), c.what);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_STREQ(c.error.file(), "f");
  }
  EXPECT_EQ(sequence.line(), 5u);
}

}  // namespace
