// The tag and name enumerators.
#include <gtest/gtest.h>

#include "BagSupport.h"
#include "TestSupport.h"
#include "vexacpp/HResultException.h"
#include "vexacpp/propbag/Enumerators.h"

using namespace vexacpp;

namespace {

// The set is a sorted collection, so the order of `tags` does not matter. createTagEnumerator
// takes the set out of the unique_ptr and returns a raw pointer that carries one reference; attach
// takes that reference over.
ZQComPtr<IqvSysEnumPropertyTag> tagsOf(std::initializer_list<ULONG> tags) {
  auto set = std::make_unique<TagSet>();
  for (ULONG tag : tags) insertTag(*set, tag);
  return ZQComPtr<IqvSysEnumPropertyTag>::attach(createTagEnumerator(set));
}

ZQComPtr<IqvSysEnumStringList> namesOf(std::initializer_list<const char16_t*> names) {
  auto list = std::make_unique<NameList>();
  for (const char16_t* name : names) list->append(zq::vul::WideString(name));
  return ZQComPtr<IqvSysEnumStringList>::attach(createNameEnumerator(list));
}

TEST(TagEnumerator, NextFetchesUpToCountAndReportsTheEnd) {
  // Given out of order on purpose: the enumerator hands them out ascending, as 2, 7, 9.
  auto tags = tagsOf({9, 2, 7});
  ULONG out[5] = {};
  ULONG fetched = 99;
  // Asking for nothing succeeds and still writes the count, so the 99 becomes 0.
  EXPECT_EQ(tags->Next(0, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  // Five asked and three left: the three are delivered, and S_FALSE says the request was not
  // filled.
  EXPECT_EQ(tags->Next(5, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ((std::vector<ULONG>(out, out + 3)), (std::vector<ULONG>{2, 7, 9}));
  EXPECT_EQ(tags->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(tags->Next(1, out, nullptr), S_FALSE) << "count 1 may go without a fetched pointer";
  // With more than one element asked for, the caller could not tell how many were filled, so the
  // pointer is required.
  EXPECT_EQ(tags->Next(2, out, nullptr), E_POINTER);
  // The position is at the end here, yet the answer is E_POINTER and not S_FALSE: the arguments
  // are checked first.
  EXPECT_EQ(tags->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(tags->Reset(), S_OK);
  EXPECT_EQ(tags->Next(1, out, nullptr), S_OK);
  EXPECT_EQ(out[0], 2u);
}

TEST(TagEnumerator, SkipStopsAtTheEnd) {
  auto tags = tagsOf({1, 2, 3});
  EXPECT_EQ(tags->Skip(0), S_OK);
  // Landing exactly on the end still counts as a full skip; S_FALSE needs a step beyond it, as
  // with 4 of 3 below.
  EXPECT_EQ(tags->Skip(3), S_OK);
  ULONG out = 0;
  EXPECT_EQ(tags->Next(1, &out, nullptr), S_FALSE);
  tags->Reset();
  EXPECT_EQ(tags->Skip(4), S_FALSE);
}

TEST(TagEnumerator, CloneKeepsThePositionAndOutlivesItsSource) {
  auto tags = tagsOf({4, 5, 6});
  ULONG out = 0;
  // Moves past 4, so that a clone which started from the beginning would be noticed.
  tags->Next(1, &out, nullptr);
  ZQComPtr<IqvSysEnumPropertyTag> clone;
  ASSERT_EQ(tags->Clone(clone.put()), S_OK);
  EXPECT_EQ(tags->Clone(nullptr), E_POINTER);
  ZQComPtr<IqvSysEnumPropertyTag> cloneOfClone;
  ASSERT_EQ(clone->Clone(cloneOfClone.put()), S_OK);
  tags.reset();  // the source goes first
  EXPECT_EQ(zqtest::drain(clone.get()), (std::vector<ULONG>{5, 6}));
  clone.reset();
  EXPECT_EQ(zqtest::drain(cloneOfClone.get()), (std::vector<ULONG>{5, 6}));
  // Reset goes to the start of the set, not to where the clone was made, so 4 appears again.
  cloneOfClone->Reset();
  EXPECT_EQ(zqtest::drain(cloneOfClone.get()), (std::vector<ULONG>{4, 5, 6}));
}

TEST(TagEnumerator, AnswersOnlyItsInterface) {
  auto tags = tagsOf({1});
  void* out = nullptr;
  EXPECT_EQ(tags->QueryInterface(IID_IqvSysEnumStringList, &out), E_NOINTERFACE);
  ASSERT_EQ(tags->QueryInterface(IID_IUnknown, &out), S_OK);
  // A successful QueryInterface added a reference, which has to be given back here.
  static_cast<IUnknown*>(out)->Release();
}

TEST(NameEnumerator, HandsOutASeparateBstrPerName) {
  auto names = namesOf({u"UserElements", u"Other"});
  BSTR out[2] = {};
  ULONG fetched = 0;
  ASSERT_EQ(names->Next(2, out, &fetched), S_OK);
  EXPECT_EQ(std::u16string(out[0]), u"UserElements");
  EXPECT_EQ(SysStringLen(out[1]), 5u);
  // Each BSTR belongs to the caller, who frees it; the enumerator keeps its own names.
  SysFreeString(out[0]);
  SysFreeString(out[1]);
  names->Reset();
  BSTR again = nullptr;
  ASSERT_EQ(names->Next(1, &again, nullptr), S_OK);
  EXPECT_EQ(std::u16string(again), u"UserElements") << "the enumerator's own list is untouched";
  SysFreeString(again);
}

TEST(NameEnumerator, AFailedCopyFetchesNothingAndSkipsTheElement) {
  zqtest::FaultGuard guard;
  auto names = namesOf({u"a", u"b", u"c"});
  BSTR out[3] = {};
  ULONG fetched = 9;
  // Refuses the next string copy, which is the one of "a".
  zqsim_fail_next("bstr", 1);
  EXPECT_EQ(names->Next(3, out, &fetched), E_OUTOFMEMORY);
  EXPECT_EQ(fetched, 0u);
  // Only "a" was used up by the failed call: "b" and "c" remain, two of the three asked for.
  EXPECT_EQ(names->Next(3, out, &fetched), S_FALSE) << "the position is not moved back";
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::u16string(out[0]), u"b");
  SysFreeString(out[0]);
  SysFreeString(out[1]);
}

TEST(NameEnumerator, AFailedCopyTakesBackWhatTheCallHandedOut) {
  zqtest::FaultGuard guard;
  auto names = namesOf({u"a", u"b", u"c"});
  BSTR out[3] = {};
  ULONG fetched = 9;
  zqsim_fail_later("bstr", 1, 1);  // "a" is copied, "b" is refused
  EXPECT_EQ(names->Next(3, out, &fetched), E_OUTOFMEMORY);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(out[0], nullptr) << "the copy of the first name was freed again";
  ASSERT_EQ(names->Next(1, out, nullptr), S_OK);
  // Both "a", copied and freed again, and "b", refused, are behind the position now.
  EXPECT_EQ(std::u16string(out[0]), u"c");
  SysFreeString(out[0]);
}

TEST(Enumerators, ACreatedEnumeratorOwnsItsCollection) {
  auto set = std::make_unique<TagSet>(TagSet{1});
  IqvSysEnumPropertyTag* tags = createTagEnumerator(set);
  EXPECT_EQ(set, nullptr);
  // Draining moves the position but leaves the caller's reference alone, so the Release below is
  // still due.
  EXPECT_EQ(zqtest::drain(tags), (std::vector<ULONG>{1}));
  tags->Release();  // frees the set (LeakSanitizer would tell otherwise)
}

}  // namespace
