// The bag recycler: a bag that the host released comes back as a clone like any other, never with
// what its last holder did to it, and outlives its recycler safely.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "BagSupport.h"
#include "vexacpp/propbag/BagRecycler.h"
#include "vexacpp/propbag/PropertyBagHandle.h"

using namespace vexacpp;

namespace {

// A source bag of two values, as a stripe keeps them.
PropertyBagHandle sourceBag() {
  auto bag = zqtest::newBag();
  PropertyBagHandle source(bag.get());
  source.setUInt32(1, 7);
  source.setUInt32(2, 8);
  source.get()->ClearModifiedTags();
  return source;
}

struct HostUse {
  const char* name;
  std::function<void(IqvSysPropertyBag4*)> use;
};

TEST(BagRecycler, AReleasedBagComesBackAsAFreshClone) {
  const HostUse uses[] = {
      {"changes a value", [](IqvSysPropertyBag4* bag) { bag->SetUInt32(1, 99); }},
      {"adds a tag", [](IqvSysPropertyBag4* bag) { bag->SetUInt32(3, 5); }},
      {"removes every tag", [](IqvSysPropertyBag4* bag) { bag->RemoveAll(); }},
      {"marks a tag", [](IqvSysPropertyBag4* bag) { bag->MarkTagModified(2); }},
      {"locks and unlocks",
       [](IqvSysPropertyBag4* bag) {
         bag->Lock();
         bag->Unlock();
       }},
  };
  const PropertyBagHandle source = sourceBag();
  const BagRecycler::Holder recycler = BagRecycler::create();
  for (const HostUse& use : uses) {
    SCOPED_TRACE(use.name);
    IqvSysPropertyBag4* first = nullptr;
    {
      const PropertyBagHandle handed = source.cloneThrough(*recycler);
      first = handed.get();
      use.use(first);
    }
    const PropertyBagHandle again = source.cloneThrough(*recycler);
    EXPECT_EQ(again.get(), first) << "the released bag was not handed out again";
    EXPECT_EQ(zqtest::allTags(again.get()), (std::vector<ULONG>{1, 2}));
    EXPECT_EQ(again.getUInt32(1), 7u);
    EXPECT_TRUE(zqtest::modifiedTags(again.get()).empty());
  }
  EXPECT_EQ(source.getUInt32(1), 7u);
}

// The host's lock is re-entrant for its holder: a bag released while held must not be handed to
// another reader, whose every call would wait for ever.
TEST(BagRecycler, ABagReleasedLockedIsNotHandedOutAgain) {
  const PropertyBagHandle source = sourceBag();
  const BagRecycler::Holder recycler = BagRecycler::create();
  IqvSysPropertyBag4* locked = nullptr;
  {
    const PropertyBagHandle handed = source.cloneThrough(*recycler);
    locked = handed.get();
    locked->Lock();
  }
  ULONG value = 0;
  std::thread other([&] {
    const PropertyBagHandle next = source.cloneThrough(*recycler);
    EXPECT_NE(next.get(), locked);
    value = next.getUInt32(2);
  });
  other.join();
  EXPECT_EQ(value, 8u);
}

// Bags the host still holds when the recycler's owner goes (the expert shut down) stay usable,
// and the last of them frees the recycler; the sanitizers see anything freed twice or left.
TEST(BagRecycler, BagsOutliveTheirRecycler) {
  const PropertyBagHandle source = sourceBag();
  BagRecycler::Holder recycler = BagRecycler::create();
  std::vector<PropertyBagHandle> held;
  for (int i = 0; i < 3; ++i) held.push_back(source.cloneThrough(*recycler));
  { const PropertyBagHandle idle = source.cloneThrough(*recycler); }  // one idle bag too
  recycler.reset();
  for (const PropertyBagHandle& bag : held) EXPECT_EQ(bag.getUInt32(1), 7u);
  held.clear();
}

}  // namespace
