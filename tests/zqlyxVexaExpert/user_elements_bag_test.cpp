// The element lists of the "UserElements" bag.
#include <gtest/gtest.h>

#include "BagSupport.h"
#include "vexacpp/HResultException.h"
#include "vexacpp/host/qvSysResults.h"
#include "zqlyxVexaExpert/UserElementsBag.h"

#include <functional>

using namespace zqlyxVexaExpert;

namespace {

// Stores the new bag in the caller's pointer and wraps that same object, so a test can write
// through the view and check the raw tags through the pointer, or the other way round.
UserElementsBag newUserElementsBag(ZQComPtr<IqvSysPropertyBag4>& bag) {
  bag = zqtest::newBag();
  return UserElementsBag(vexacpp::PropertyBagHandle(bag.get()));
}

// The multi-state list read back, as a plain list to compare.
std::vector<tElementValue> readBack(const UserElementsBag& view) {
  // The list comes back with a polymorphic allocator, which makes it a different type from
  // std::vector, so its elements are copied into a plain vector that EXPECT_EQ can compare with
  // the input.
  const std::pmr::vector<tElementValue> list = UserElementsBag::getMultiStateElements(view);
  return {list.begin(), list.end()};
}

// Turns a throwing call into a comparable code. S_OK means that nothing was thrown; an exception
// of another type is not caught here and fails the test.
HRESULT codeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const vexacpp::HResultException& error) {
    return error.code();
  }
  return S_OK;
}

TEST(UserElementsBag, ListsRoundTripInOrderWithTheirKinds) {
  ZQComPtr<IqvSysPropertyBag4> bag;
  UserElementsBag view = newUserElementsBag(bag);
  const std::vector<tElementValue> lights = {{"LED1", 1}, {"LED2", 0}, {"Status", 2}};
  view.setMultiStateElements(lights);
  view.setBinaryElements({{"Buzzer", 1}});
  view.setUInt32List({4});
  EXPECT_EQ(readBack(view), lights);

  ULONG kind = 0;
  bag->GetValueKind(tags::kMultiStateCount, &kind);
  EXPECT_EQ(kind, qvSysValueKindInt32) << "counts are Int32";
  // An entry's tag is the base tag plus its index, so + 2 addresses the value of the third light,
  // "Status". Entry 0 sits on the base tag itself, which is why the buzzer is read below without
  // an offset.
  bag->GetValueKind(tags::kMultiStateValue + 2, &kind);
  EXPECT_EQ(kind, qvSysValueKindUInt32) << "entries are UInt32";
  EXPECT_EQ(view.getInt32(tags::kBinaryCount), 1);
  EXPECT_EQ(view.getString(tags::kBinaryName), "Buzzer");
  EXPECT_EQ(view.getUInt32(tags::kBinaryValue), 1u);
  EXPECT_EQ(view.getInt32(tags::kUInt32ListCount), 1);
  EXPECT_EQ(view.getUInt32(tags::kUInt32List), 4u);
}

// A list that fits the room takes it, one that does not or comes while the room is taken takes
// the heap; each reads the same, and the room serves again once its list is gone.
TEST(UserElementsBag, ListsReadIntoStackRoomWhetherTheyFitOrNot) {
  auto plain = [](const std::pmr::vector<tElementValue>& list) {
    return std::vector<tElementValue>(list.begin(), list.end());
  };
  for (int size : {0, 3, 32, 33, 200}) {
    SCOPED_TRACE(size);
    ZQComPtr<IqvSysPropertyBag4> bag;
    UserElementsBag view = newUserElementsBag(bag);
    std::vector<tElementValue> lights;
    for (int i = 0; i < size; ++i) lights.push_back({"Light number " + std::to_string(i), i % 3});
    view.setMultiStateElements(lights);
    tListRoom room;
    {
      const std::pmr::vector<tElementValue> first =
          UserElementsBag::getMultiStateElements(view, &room);
      const std::pmr::vector<tElementValue> second =
          UserElementsBag::getMultiStateElements(view, &room);
      EXPECT_EQ(plain(first), lights);
      EXPECT_EQ(plain(second), lights);
    }
    EXPECT_EQ(plain(UserElementsBag::getMultiStateElements(view, &room)), lights);
  }
}

TEST(UserElementsBag, EmptyListsWriteOnlyTheirCounts) {
  ZQComPtr<IqvSysPropertyBag4> bag;
  UserElementsBag view = newUserElementsBag(bag);
  view.setMultiStateElements({});
  view.setBinaryElements({});
  EXPECT_EQ(zqtest::allTags(bag.get()),
            (std::vector<ULONG>{tags::kMultiStateCount, tags::kBinaryCount}));
  EXPECT_TRUE(UserElementsBag::getMultiStateElements(view).empty());
}

TEST(UserElementsBag, ReadingBackFailsWithTheBagsHResult) {
  struct Case {
    const char* name;
    std::function<void(IqvSysPropertyBag4*)> prepare;
    HRESULT code;
  };
  const Case cases[] = {
      {"no count", [](IqvSysPropertyBag4*) {}, QV_E_NO_SUCH_TAG},
      {"count as UInt32", [](IqvSysPropertyBag4* b) { b->SetUInt32(tags::kMultiStateCount, 1); },
       QV_E_WRONG_KIND},
      {"missing name", [](IqvSysPropertyBag4* b) { b->SetInt32(tags::kMultiStateCount, 1); },
       QV_E_NO_SUCH_TAG},
      {"value as Int32",
       [](IqvSysPropertyBag4* b) {
         b->SetInt32(tags::kMultiStateCount, 1);
         b->SetString(tags::kMultiStateName, u"LED1");
         b->SetInt32(tags::kMultiStateValue, 1);
       },
       QV_E_WRONG_KIND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZQComPtr<IqvSysPropertyBag4> bag;
    UserElementsBag view = newUserElementsBag(bag);
    c.prepare(bag.get());
    EXPECT_EQ(codeOf([&] { UserElementsBag::getMultiStateElements(view); }), c.code);
  }
}

TEST(UserElementsBag, AHugeCountStopsAtTheIndexLimit) {
  ZQComPtr<IqvSysPropertyBag4> bag;
  UserElementsBag view = newUserElementsBag(bag);
  std::vector<tElementValue> lights;
  for (int i = 0; i < 4096; ++i) lights.push_back({"L" + std::to_string(i), i % 3});
  EXPECT_THROW(view.setMultiStateElements(lights), vexacpp::FailException)
      << "entry 4095 cannot be written";
  lights.pop_back();
  view.setMultiStateElements(lights);
  EXPECT_EQ(readBack(view), lights);
  // A count far beyond what can be read gives E_FAIL at entry 4095, without sizing a list by it.
  bag->SetInt32(tags::kMultiStateCount, -1);
  EXPECT_EQ(codeOf([&] { UserElementsBag::getMultiStateElements(view); }), E_FAIL);
}

TEST(UserElementsBag, FixedTagKindsAreKept) {
  ZQComPtr<IqvSysPropertyBag4> bag;
  UserElementsBag view = newUserElementsBag(bag);
  view.setInt32(tags::kFixedInt100, 100);
  view.setString(tags::kEmptyString1, "");
  ULONG value = 0;
  // Reading does not convert between kinds: 100 would fit a UInt32, yet the tag was written as
  // Int32 and the raw read is refused.
  EXPECT_EQ(bag->GetUInt32(tags::kFixedInt100, &value), QV_E_WRONG_KIND);
  EXPECT_EQ(bag->HasTag(tags::kEmptyString1), S_OK);
}

}  // namespace
