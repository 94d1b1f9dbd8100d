// The dynamic property bag through its COM interfaces, as a host uses it.
#include <gtest/gtest.h>

#include "BagSupport.h"
#include "TestSupport.h"
#include "vexacpp/HResultException.h"
#include "vexacpp/host/qvSysResults.h"
#include "vexacpp/propbag/PropertyBagBuilder.h"
#include "vexacpp/propbag/PropertyBagHandle.h"

#include <cstring>

using zqtest::allTags;
using zqtest::modifiedTags;
using zqtest::newBag;

namespace {

constexpr ULONG kTag = 0x1000;
const GUID kGuid = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(PropertyBag, AnswersItsFourInterfacesWithOnePointer) {
  auto bag = newBag();
  for (const IID* iid : {&IID_IqvSysPropertyBag, &IID_IqvSysPropertyBag2, &IID_IqvSysPropertyBag3,
                         &IID_IqvSysPropertyBag4, &IID_IUnknown}) {
    void* out = nullptr;
    ASSERT_EQ(bag->QueryInterface(*iid, &out), S_OK);
    // All five answers must be the same address, IUnknown included. That also makes the cast from
    // void* to IUnknown on the next line valid.
    EXPECT_EQ(out, static_cast<void*>(bag.get()));
    // A successful QueryInterface adds a reference, which has to be given back for each interface
    // asked.
    static_cast<IUnknown*>(out)->Release();
  }
  // Starting from a non-null value shows that a refused query really writes null.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(bag->QueryInterface(IID_IqvSysEnumPropertyTag, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST(PropertyBag, EachKindRoundTripsAndNeverConverts) {
  auto bag = newBag();
  const qvSysAttrTimestampUTC stamp{5, 6};
  ASSERT_EQ(bag->SetBool(1, 7), S_OK);
  ASSERT_EQ(bag->SetInt32(2, -5), S_OK);
  ASSERT_EQ(bag->SetUInt32(3, 5), S_OK);
  ASSERT_EQ(bag->SetDouble(4, 2.5), S_OK);
  ASSERT_EQ(bag->SetGuid(5, &kGuid), S_OK);
  ASSERT_EQ(bag->SetString(6, u"green"), S_OK);
  ASSERT_EQ(bag->SetTimestampUTC(7, &stamp), S_OK);
  // The tags were chosen to equal the kind numbers, Bool being 1 and TimestampUTC 7, so a single
  // loop checks the kind of every value.
  for (ULONG tag = 1; tag <= 7; ++tag) {
    ULONG kind = 0;
    EXPECT_EQ(bag->GetValueKind(tag, &kind), S_OK);
    EXPECT_EQ(kind, tag);
  }
  BOOL b = 0;
  EXPECT_EQ(bag->GetBool(1, &b), S_OK);
  EXPECT_EQ(b, 1) << "any nonzero BOOL is stored as true";
  LONG i = 0;
  EXPECT_EQ(bag->GetInt32(2, &i), S_OK);
  EXPECT_EQ(i, -5);
  ULONG u = 0;
  EXPECT_EQ(bag->GetUInt32(3, &u), S_OK);
  double d = 0;
  EXPECT_EQ(bag->GetDouble(4, &d), S_OK);
  EXPECT_EQ(d, 2.5);
  GUID g{};
  EXPECT_EQ(bag->GetGuid(5, &g), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, kGuid));
  BSTR s = nullptr;
  EXPECT_EQ(bag->GetString(6, &s), S_OK);
  EXPECT_EQ(std::u16string(s), u"green");
  SysFreeString(s);
  qvSysAttrTimestampUTC t{};
  EXPECT_EQ(bag->GetTimestampUTC(7, &t), S_OK);
  EXPECT_EQ(t.seconds, 6);

  // No conversion between kinds, in either direction.
  EXPECT_EQ(bag->GetInt32(3, &i), QV_E_WRONG_KIND);
  EXPECT_EQ(bag->GetUInt32(1, &u), QV_E_WRONG_KIND);
  // The value 5 would fit either type. The setter compares the stored kind, not the value, so a
  // tag keeps its kind for as long as it holds a value.
  EXPECT_EQ(bag->SetInt32(3, 5), QV_E_WRONG_KIND);
  EXPECT_EQ(bag->GetUInt32(3, &u), S_OK);
  EXPECT_EQ(u, 5u) << "a refused setter changes nothing";
}

TEST(PropertyBag, FailedGettersAndMissingTags) {
  auto bag = newBag();
  bag->SetUInt32(kTag, 1);
  // The outputs in this test start with recognisable values (7, a pointer of 1, 42), so a value
  // written on failure can be told from one left alone.
  BOOL b = 7;
  EXPECT_EQ(bag->GetBool(99, &b), QV_E_NO_SUCH_TAG);
  EXPECT_EQ(b, 0) << "GetBool writes 0 on failure";
  BSTR s = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(bag->GetString(kTag, &s), QV_E_WRONG_KIND);
  EXPECT_EQ(s, nullptr) << "GetString writes null on failure";
  LONG i = 42;
  EXPECT_EQ(bag->GetInt32(99, &i), QV_E_NO_SUCH_TAG);
  EXPECT_EQ(i, 42) << "other getters leave the caller's value alone";
  ULONG kind = 0;
  EXPECT_EQ(bag->GetValueKind(99, &kind), QV_E_NO_SUCH_TAG);
  // S_FALSE is a success code, so SUCCEEDED would also accept a missing tag. Callers must compare
  // HasTag with S_OK.
  EXPECT_EQ(bag->HasTag(99), S_FALSE);
  EXPECT_EQ(bag->HasTag(kTag), S_OK);
  EXPECT_EQ(bag->RemoveTag(99), QV_E_NO_SUCH_TAG);
  EXPECT_EQ(bag->MarkTagModified(99), QV_E_NO_SUCH_TAG);
  // The flag tells whether modified tags remain. Writing kTag above marked it, so TRUE is right
  // even though the call itself fails on tag 99.
  BOOL any = 5;
  EXPECT_EQ(bag->ClearModifiedTag(99, &any), QV_E_NO_SUCH_TAG);
  EXPECT_EQ(any, TRUE) << "written in every case";
}

TEST(PropertyBag, NullOutPointersGiveEPointerNotACrash) {
  auto bag = newBag();
  // The tag holds an Int32, yet GetBool and GetString below answer E_POINTER and not
  // QV_E_WRONG_KIND: the null pointer is reported ahead of the kind mismatch.
  bag->SetInt32(kTag, 1);
  EXPECT_EQ(bag->GetInt32(kTag, nullptr), E_POINTER);
  EXPECT_EQ(bag->GetBool(kTag, nullptr), E_POINTER);
  EXPECT_EQ(bag->GetString(kTag, nullptr), E_POINTER);
  EXPECT_EQ(bag->GetValueKind(kTag, nullptr), E_POINTER);
  EXPECT_EQ(bag->GetCalendarTime(kTag, nullptr), E_POINTER);
  EXPECT_EQ(bag->Clone(nullptr), E_POINTER);
  EXPECT_EQ(bag->EnumTags(nullptr), E_POINTER);
  EXPECT_EQ(bag->EnumModifiedTags(nullptr), E_POINTER);
  EXPECT_EQ(bag->SetGuid(kTag + 1, nullptr), E_POINTER);
}

TEST(PropertyBag, NullStringsAndSetCalendarTime) {
  auto bag = newBag();
  // Null is a storable string value: the tag then exists and reads with S_OK and a null BSTR,
  // unlike a missing tag, which gives QV_E_NO_SUCH_TAG.
  EXPECT_EQ(bag->SetString(kTag, nullptr), S_OK);
  BSTR s = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(bag->GetString(kTag, &s), S_OK);
  EXPECT_EQ(s, nullptr);
  qvSysAttrCalendarTime calendar{2024, 1, 1, 0, 0, 0};
  EXPECT_EQ(bag->SetCalendarTime(kTag + 1, &calendar), E_NOTIMPL);
  // The answer is the same for a null argument, so E_POINTER is not to be expected from this
  // setter, and neither call creates the tag.
  EXPECT_EQ(bag->SetCalendarTime(kTag + 1, nullptr), E_NOTIMPL);
  EXPECT_EQ(bag->HasTag(kTag + 1), S_FALSE);
}

TEST(PropertyBag, ModifiedTagsFollowEveryWrite) {
  auto bag = newBag();
  // Tag 5 is written before tag 2, yet the enumeration gives 2, 5: the order is by tag, not by
  // time of writing.
  bag->SetInt32(5, 1);
  bag->SetInt32(2, 1);
  EXPECT_EQ(allTags(bag.get()), (std::vector<ULONG>{2, 5}));
  EXPECT_EQ(bag->ClearModifiedTags(), S_OK);
  // S_OK means that there were marks to clear and S_FALSE that there were none. The values stay in
  // the bag either way.
  EXPECT_EQ(bag->ClearModifiedTags(), S_FALSE);
  ZQComPtr<IqvSysEnumPropertyTag> none;
  // With nothing to enumerate the call succeeds but hands out no enumerator, so a caller must test
  // for S_OK or null before walking.
  EXPECT_EQ(bag->EnumModifiedTags(none.put()), S_FALSE);
  EXPECT_EQ(none.get(), nullptr);
  bag->SetInt32(5, 1);  // the same value still marks the tag
  EXPECT_EQ(modifiedTags(bag.get()), (std::vector<ULONG>{5}));

  BOOL any = FALSE;
  // The result and the flag answer different questions: S_OK says that tag 5 was marked, and FALSE
  // says that no other mark remains.
  EXPECT_EQ(bag->ClearModifiedTag(5, &any), S_OK);
  EXPECT_EQ(any, FALSE);
  EXPECT_EQ(bag->ClearModifiedTag(5, &any), S_FALSE);
  // Marking needs no write, only an existing tag. Tag 2 still exists because clearing the marks
  // left its value alone.
  EXPECT_EQ(bag->MarkTagModified(2), S_OK);
  // The flag is optional here, so null is accepted, unlike the output pointers that give
  // E_POINTER.
  EXPECT_EQ(bag->ClearModifiedTag(5, nullptr), S_FALSE);
  EXPECT_EQ(bag->RemoveTag(2), S_OK);
  EXPECT_TRUE(modifiedTags(bag.get()).empty()) << "removing a tag unmarks it";
}

TEST(PropertyBag, EnumeratorsWalkACopy) {
  auto bag = newBag();
  ZQComPtr<IqvSysEnumPropertyTag> empty;
  EXPECT_EQ(bag->EnumTags(empty.put()), S_FALSE);
  EXPECT_EQ(empty.get(), nullptr);
  bag->SetInt32(3, 1);
  bag->SetInt32(1, 1);
  ZQComPtr<IqvSysEnumPropertyTag> before;
  // The enumerator takes tags 1 and 3 when it is made. It still gives both after RemoveAll, so a
  // caller may change the bag while walking it.
  ASSERT_EQ(bag->EnumTags(before.put()), S_OK);
  bag->RemoveAll();
  EXPECT_EQ(zqtest::drain(before.get()), (std::vector<ULONG>{1, 3}));
  EXPECT_TRUE(allTags(bag.get()).empty());
}

TEST(PropertyBag, CloneCopiesValuesButNotTheModifiedSet) {
  auto bag = newBag();
  bag->SetString(1, u"yellow");
  bag->SetUInt32(2, 2);
  bag->SetBool(3, TRUE);
  ZQComPtr<IqvSysPropertyBag> clone;
  ASSERT_EQ(bag->Clone(clone.put()), S_OK);
  ZQComPtr<IqvSysPropertyBag4> copy;
  ASSERT_EQ(clone->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(copy.put())),
            S_OK);
  EXPECT_EQ(allTags(copy.get()), (std::vector<ULONG>{1, 2, 3}));
  EXPECT_TRUE(modifiedTags(copy.get()).empty());
  EXPECT_EQ(modifiedTags(bag.get()), (std::vector<ULONG>{1, 2, 3}));
  BSTR text = nullptr;
  copy->GetString(1, &text);
  EXPECT_EQ(std::u16string(text), u"yellow");
  SysFreeString(text);
  copy->SetUInt32(2, 0);
  ULONG original = 0;
  bag->GetUInt32(2, &original);
  EXPECT_EQ(original, 2u) << "the clone is independent";
  bag.reset();
  ULONG value = 9;
  EXPECT_EQ(copy->GetUInt32(2, &value), S_OK);
  EXPECT_EQ(value, 0u);
}

TEST(PropertyBag, ClonesAndTheirSourceChangeIndependently) {
  auto bag = newBag();
  bag->SetUInt32(1, 1);
  bag->SetString(2, u"green");
  auto cloneOf = [](IqvSysPropertyBag4* source) {
    ZQComPtr<IqvSysPropertyBag> clone;
    EXPECT_EQ(source->Clone(clone.put()), S_OK);
    ZQComPtr<IqvSysPropertyBag4> latest;
    clone->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put()));
    return latest;
  };
  auto first = cloneOf(bag.get());
  // A clone of a clone is included so that a change at either end of the chain would show in the
  // second copy.
  auto second = cloneOf(first.get());
  // Each bag now changes differently: the source gets 2 under tag 1 and loses tag 2, and the first
  // clone gets "yellow". The second must still read 1 and "green", the values at the time of
  // cloning.
  bag->SetUInt32(1, 2);
  bag->RemoveTag(2);
  first->SetString(2, u"yellow");
  ULONG value = 0;
  EXPECT_EQ(first->GetUInt32(1, &value), S_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(second->GetUInt32(1, &value), S_OK);
  EXPECT_EQ(value, 1u);
  BSTR text = nullptr;
  second->GetString(2, &text);
  EXPECT_EQ(std::u16string(text), u"green");
  SysFreeString(text);
  EXPECT_EQ(bag->HasTag(2), S_FALSE);
  bag->RemoveAll();
  EXPECT_EQ(second->HasTag(1), S_OK);
}

TEST(PropertyBag, LockAndUnlockCountTheirDepth) {
  auto bag = newBag();
  // An Unlock without a matching Lock is refused, so the depth cannot fall below zero.
  EXPECT_EQ(bag->Unlock(), E_FAIL);
  EXPECT_EQ(bag->Lock(), S_OK);
  EXPECT_EQ(bag->Lock(), S_OK);
  EXPECT_EQ(bag->SetInt32(1, 1), S_OK) << "the holder's own calls pass";
  EXPECT_EQ(bag->Unlock(), S_OK);
  EXPECT_EQ(bag->Unlock(), S_OK);
  // Two locks and two unlocks bring the depth back to zero, so the third Unlock fails like the
  // first call of the test.
  EXPECT_EQ(bag->Unlock(), E_FAIL);
}

TEST(PropertyBag, CalendarTimeOfTimestamps) {
  // The time zone is fixed first so that the expected calendar fields do not depend on the machine
  // that runs the test.
  zqtest::useTimeZone("UTC0");
  auto bag = newBag();
  const qvSysAttrTimestampUTC zero{0, 0};
  // The sum, 3029529600, exceeds a signed 32-bit int. Making the first operand LONGLONG lets the
  // addition run in 64 bits.
  const qvSysAttrTimestampUTC y2k{0, LONGLONG{2082844800} + 946684800};
  bag->SetTimestampUTC(1, &zero);
  bag->SetTimestampUTC(2, &y2k);
  bag->SetInt32(3, 1);
  const qvSysAttrCalendarTime none{-1, -1, -1, -1, -1, -1};
  struct Case {
    ULONG tag;
    HRESULT result;
    qvSysAttrCalendarTime expected;
  };
  // A zero timestamp gives S_OK with every field -1, the same fields as the two failures. The
  // result code alone therefore does not promise a usable date.
  const Case cases[] = {
      {1, S_OK, none},
      {2, S_OK, {2000, 1, 1, 0, 0, 0}},
      {3, QV_E_WRONG_KIND, none},
      {4, QV_E_NO_SUCH_TAG, none},
  };
  for (const Case& c : cases) {
    // The fields start at zero, so the -1 values expected on failure must have been written by the
    // call.
    qvSysAttrCalendarTime out{};
    EXPECT_EQ(bag->GetCalendarTime(c.tag, &out), c.result);
    EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0) << c.tag;
  }
}

}  // namespace

namespace {

// A built bag reads like one written value by value: tags in order, a repeated tag with its last
// value, the limit of indexed families kept; it starts with no modified tags.
TEST(PropertyBagBuilder, BuildsTheBagThatWritesWouldMake) {
  auto text = [](const char16_t* value) {
    return std::make_shared<const zq::vul::WideText>(value);
  };
  vexacpp::PropertyBagBuilder builder(4);
  builder.setUInt32(30, 3);
  builder.setText(10, text(u"first"));
  builder.setBool(20, true);
  builder.setText(10, text(u"last"));
  builder.setUInt32At(0x5000, 7, 9);
  EXPECT_THROW(builder.setUInt32At(0x5000, 4095, 1), vexacpp::FailException);
  const vexacpp::PropertyBagHandle bag = builder.build();
  EXPECT_EQ(zqtest::allTags(bag.get()), (std::vector<ULONG>{10, 20, 30, 0x5007}));
  EXPECT_TRUE(zqtest::modifiedTags(bag.get()).empty());
  EXPECT_EQ(bag.getString(10), "last");
  EXPECT_EQ(bag.getUInt32(30), 3u);
  EXPECT_EQ(bag.getUInt32At(0x5000, 7), 9u);
  BOOL flag = FALSE;
  EXPECT_EQ(bag.get()->GetBool(20, &flag), S_OK);
  EXPECT_TRUE(flag);
  EXPECT_EQ(bag.get()->SetUInt32(30, 4), S_OK) << "a built bag is a bag like any other";
  EXPECT_TRUE(zqtest::allTags(builder.build().get()).empty()) << "the builder starts again empty";
}

}  // namespace
