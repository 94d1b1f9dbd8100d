// Status records: the merge rule, stored places, short records and the Windows-error table.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "errors/Exception.h"
#include "errors/status.h"

using namespace nZQXALT000;

namespace {

TEST(Status, MergeRuleKeepsTheFirstErrorAndLetsWarningsGiveWay) {
  struct Case {
    int32_t stored;
    int32_t incoming;
    bool changes;
  };
  const Case cases[] = {
      {0, kStatusInternalError, true},
      {kStatusInternalError, kStatusSystemError, false},
      {kStatusPending, kStatusNotFound, true},
      {kStatusPending, 1, false},
      {0, kStatusPending, true},
      {kStatusInternalError, 0, false},
      {0, 0, false},
      {kStatusPending, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " <- " + std::to_string(c.incoming));
    tStatus status;
    setStatus(&status, c.stored, "first", "first.cpp", 1);
    EXPECT_EQ(setStatus(&status, c.incoming, "second", "second.cpp", 2), c.changes);
    EXPECT_EQ(status.code, c.changes ? c.incoming : c.stored);
    if (c.stored != 0 && !c.changes) {
      EXPECT_STREQ(status.file, "first.cpp");
      EXPECT_EQ(status.line, 1u);
    }
  }
}

TEST(Status, StoresComponentAndPlaceAndClearsTheFirstExtension) {
  tStatus status;
  // A non-zero value is planted first, so that the clearing done by the macro can be seen.
  status.extension[0] = 99;
  ASSERT_TRUE(ZQ_SET_STATUS(&status, kStatusAccessDenied));
  EXPECT_STREQ(status.component, "zqlyxVexa");
  EXPECT_NE(std::string(status.file).find("status_test.cpp"), std::string::npos);
  EXPECT_EQ(status.extension[0], 0u);
}

TEST(Status, LongFileNamesKeepTheirStartAndEnd) {
  std::string file;
  // The letters run through the alphabet, so a tail taken from a wrong offset gives a different
  // text.
  for (int i = 0; i < 130; ++i) file += static_cast<char>('a' + i % 26);
  tStatus status;
  setStatus(&status, kStatusNotFound, kStatusComponent, file.c_str(), 7);
  // 49 characters from each end and two dots make the 100 that are kept; of the 130 given, the
  // middle 32 are dropped.
  EXPECT_EQ(std::string(status.file), file.substr(0, 49) + ".." + file.substr(130 - 49));
  EXPECT_EQ(std::strlen(status.file), 100u);

  // Exactly 100 characters is the longest name stored whole, without the dots.
  const std::string exact(100, 'x');
  tStatus fits;
  setStatus(&fits, kStatusNotFound, kStatusComponent, exact.c_str(), 7);
  EXPECT_EQ(std::string(fits.file), exact);
}

TEST(Status, ShortRecordsOnlyHaveTheirCodeTouched) {
  // The record lies over raw bytes filled with 0xAB, so a write to any field shows up. The
  // alignment is needed for the cast to tStatus.
  alignas(tStatus) unsigned char bytes[sizeof(tStatus)];
  std::memset(bytes, 0xAB, sizeof bytes);
  auto* status = reinterpret_cast<tStatus*>(bytes);
  // A size of 124 marks the record as short: setStatus may then store the code but no component,
  // file, line or extension.
  status->size = 124;
  status->code = 0;
  EXPECT_TRUE(setStatus(status, kStatusTimeout, kStatusComponent, "file.cpp", 3));
  EXPECT_EQ(status->code, kStatusTimeout);
  // The first 8 bytes hold size and code, which were written on purpose; the rest must still be
  // the fill.
  for (size_t i = 8; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0xAB) << "byte " << i;

  try {
    throwStatus(status);
    FAIL() << "no exception";
  } catch (const zqerr::Exception& error) {
    EXPECT_EQ(error.code(), kStatusTimeout);
    EXPECT_EQ(error.record().text, nullptr) << "a short record gives no document";
  }
}

TEST(Status, MergeCopiesCodePlaceAndExtensionSlots) {
  tStatus source;
  setStatus(&source, kStatusNotReady, kStatusComponent, "source.cpp", 12);
  source.extension[0] = 5;
  source.extension[1] = 6;
  source.extension[2] = 0;
  source.extension[3] = 8;
  tStatus destination;
  // The source has 8 in this slot, behind the zero in slot 2. Presetting 77 tells a slot left
  // alone from one that was copied.
  destination.extension[3] = 77;
  EXPECT_TRUE(mergeStatus(&destination, &source));
  EXPECT_EQ(destination.code, kStatusNotReady);
  EXPECT_STREQ(destination.file, "source.cpp");
  EXPECT_EQ(destination.line, 12u);
  EXPECT_EQ(destination.extension[0], 5u);
  EXPECT_EQ(destination.extension[1], 6u);
  EXPECT_EQ(destination.extension[3], 77u) << "copying stops after the first zero slot";
  // The destination now holds the same code, and an equal code does not replace a stored one.
  EXPECT_FALSE(mergeStatus(&destination, &source));
}

TEST(Status, WindowsErrorsMapThroughTheTable) {
  struct Case {
    DWORD windowsError;
    int32_t code;
  };
  const Case cases[] = {
      {0, 0},        {997, 52011},    {8, -52000},    {1450, -52000}, {50, -52002},
      {1, -52002},   {31, -52003},    {1117, -52003}, {87, -52005},   {2, -52006},
      {121, -52007}, {1359, -52008},  {5, -52009},    {21, -52010},   {1617, -52020},
      {38, -52012},  {122, -52019},   {639, -52021},  {183, -52013},  {0xE0000204u, -52006},
      {258, -52007}, {12345, -52003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windowsError);
    tStatus status;
    setStatusFromWindowsError(c.windowsError, &status, "windows.cpp", 9);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.line, c.code == 0 ? 0u : 9u);
  }
}

TEST(CheckedStatus, ThrowsItsErrorButNotWarningsOrDuringUnwinding) {
  auto fail = [](tStatus* status) { ZQ_SET_STATUS(status, kStatusInternalError); };
  // The temporary lives until the end of the full expression, so its check runs after fail has
  // returned and filled it, still inside EXPECT_THROW.
  EXPECT_THROW(fail(tCheckedStatus()), zqerr::Exception);

  tStatus pending;
  setStatusFromWindowsError(997, &pending, "f.cpp", 1);
  EXPECT_NO_THROW(checkStatus(&pending));

  // An error found while another exception propagates is dropped; the propagating one goes on.
  try {
    // This object is destroyed while the runtime_error unwinds the stack. A second exception
    // leaving its destructor then would end the process through std::terminate.
    tCheckedStatus checked;
    fail(checked);
    throw std::runtime_error("first");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "first");
  }
}

TEST(CheckedStatus, ExceptionElaborationNamesFileLineAndComponent) {
  tStatus status;
  setStatus(&status, kStatusSystemError, kStatusComponent, "C:\\src\\transport.cpp", 321);
  try {
    throwStatus(&status);
    FAIL();
  } catch (const zqerr::ExceptionBase& error) {
    EXPECT_STREQ(error.elaboration(),
                 R"({"file":"C:\\src\\transport.cpp","line":321,"component":"zqlyxVexa"})");
    EXPECT_EQ(error.code(), kStatusSystemError);
  }
  tStatus warning;
  setStatus(&warning, kStatusPending, kStatusComponent, "f.cpp", 1);
  EXPECT_NO_THROW(throwStatus(&warning));
}

}  // namespace
