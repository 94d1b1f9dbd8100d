// The property bag cache against a factory of the test's own that counts its calls.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <stdexcept>
#include <thread>

#include "BagSupport.h"
#include "vexacpp/HResultException.h"
#include "vexacpp/cache/PropertyBagCache.h"
#include "zqsim/zqsim.h"

using namespace vexacpp;

namespace {

// Builds one bag for each entry of `names`, whatever was requested, so tests can see what the
// cache does with bags it did not ask for. The counters are atomic, but `names`, `lastRequest` and
// `failNext` are not: only one thread at a time may refresh a cache that uses this factory.
class CountingFactory : public PropertyBagFactory {
 public:
  std::vector<std::string> getItemNames() override {
    ++itemNameCalls;
    return names;
  }
  void createPropertyBags(const std::vector<std::string>& requested,
                          std::vector<PropertyBagHandle>& bags) override {
    ++createCalls;
    lastRequest = requested;
    // The flag clears itself, so exactly one call fails. That call is already counted and its
    // request recorded, but it uses up no generation number.
    if (failNext) {
      failNext = false;
      throw std::runtime_error("driver read failed");
    }
    for (const std::string& name : names) {
      auto bag = zqtest::newBag();
      PropertyBagHandle handle(bag.get());
      handle.setString(PropertyBagCache::kItemNameTag, name);
      // Tag 1 tells which build a bag came from: with one name, the first load gives 1 and the
      // next build 2.
      handle.setUInt32(1, ++generation);
      bags.push_back(handle);
    }
  }

  std::vector<std::string> names = {"UserElements"};
  std::vector<std::string> lastRequest;
  std::atomic<int> itemNameCalls{0};
  std::atomic<int> createCalls{0};
  std::atomic<ULONG> generation{0};
  bool failNext = false;
};

// Every bag holds its generation under many tags: a bag read in the middle of a refresh, or made
// of two generations, would show two numbers.
class GenerationFactory : public CountingFactory {
 public:
  // The number is taken once and written to tags 10 to 73, so in a whole bag all 64 values agree.
  // This override does not count its calls in `createCalls`.
  static constexpr ULONG kTags = 64;
  void createPropertyBags(const std::vector<std::string>&,
                          std::vector<PropertyBagHandle>& bags) override {
    auto bag = zqtest::newBag();
    PropertyBagHandle handle(bag.get());
    handle.setString(PropertyBagCache::kItemNameTag, "UserElements");
    const ULONG number = ++generation;
    for (ULONG tag = 0; tag < kTags; ++tag) handle.setUInt32(10 + tag, number);
    bags.push_back(handle);
  }
};

// Gives the code of an HResultException, or S_OK if nothing was thrown. Other exceptions pass
// through and fail the calling test.
HRESULT codeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const HResultException& error) {
    return error.code();
  }
  return S_OK;
}

// Constructing the cache calls nothing. The first refresh loads, and the second finds nothing
// invalidated and leaves both counters at 1.
TEST(PropertyBagCache, LoadsOnceAndReadsNeverCallTheFactory) {
  CountingFactory factory;
  PropertyBagCache cache(&factory);
  EXPECT_EQ(factory.itemNameCalls, 0);
  cache.refresh();
  cache.refresh();
  EXPECT_EQ(factory.itemNameCalls, 1);
  EXPECT_EQ(factory.createCalls, 1);
  std::vector<std::string> names;
  cache.getItemNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"UserElements"}));
  EXPECT_EQ(cache.getAllPropertyBags().size(), 1u);
  EXPECT_EQ(cache.getPropertyBag("UserElements").getUInt32(1), 1u);
  EXPECT_EQ(factory.createCalls, 1);
}

TEST(PropertyBagCache, HandsOutIndependentClones) {
  CountingFactory factory;
  PropertyBagCache cache(&factory);
  cache.refresh();
  // Writing 99 to this clone must leave neither the value nor a modified mark in clones handed out
  // later.
  PropertyBagHandle first = cache.getPropertyBag("UserElements");
  first.setUInt32(1, 99);
  EXPECT_TRUE(zqtest::modifiedTags(cache.getPropertyBag("UserElements").get()).empty());
  EXPECT_EQ(cache.getPropertyBag("UserElements").getUInt32(1), 1u);
}

TEST(PropertyBagCache, UnknownNamesRaiseItemNotExist) {
  CountingFactory factory;
  PropertyBagCache cache(&factory);
  cache.refresh();
  try {
    // Item names are case-sensitive, so the lower-case spelling is unknown. The exception text is
    // compared whole, including the line number in it, so a change in the reported position fails
    // this test too.
    cache.getPropertyBag("userelements");
    FAIL();
  } catch (const ItemNotExistException& error) {
    EXPECT_EQ(error.code(), static_cast<HRESULT>(0x80040375u));
    EXPECT_STREQ(error.what(),
                 R"({"file":"PropertyBagCache","line":48,"component":"zqlyxVexaExpert"})");
  }
}

TEST(PropertyBagCache, InvalidationsRebuildOnceWithEveryNameListed) {
  CountingFactory factory;
  PropertyBagCache cache(&factory);
  cache.refresh();
  // Invalidations collect until the next refresh, which passes them on in a single call.
  // Duplicates stay in the request but do not create a second item.
  cache.invalidate("UserElements");
  cache.invalidate("UserElements");
  cache.refresh();
  EXPECT_EQ(factory.createCalls, 2);
  EXPECT_EQ(factory.lastRequest, (std::vector<std::string>{"UserElements", "UserElements"}));
  EXPECT_EQ(cache.getPropertyBag("UserElements").getUInt32(1), 2u)
      << "a fresh bag replaced the old";
  std::vector<std::string> names;
  cache.getItemNames(names);
  EXPECT_EQ(names.size(), 1u);
}

TEST(PropertyBagCache, AnUncachedInvalidationKeepsTheExistingItem) {
  CountingFactory factory;
  PropertyBagCache cache(&factory);
  cache.refresh();
  // The factory is asked for "Other" yet returns a generation 2 bag for UserElements. That item
  // was not invalidated, so it keeps its generation 1 bag.
  cache.invalidate("Other");
  cache.refresh();
  EXPECT_EQ(factory.createCalls, 2);
  EXPECT_EQ(cache.getPropertyBag("UserElements").getUInt32(1), 1u) << "the new bag was dropped";
}

// A reload rebuilds the item at once and hands out a clone of its new bag; readers that held
// clones of the old bag in their stripe see the new one after it.
TEST(PropertyBagCache, ReloadRebuildsTheItemAndHandsOutACloneOfItsNewBag) {
  CountingFactory factory;
  PropertyBagCache cache(&factory);
  cache.refresh();
  cache.getPropertyBag("UserElements");
  EXPECT_EQ(cache.getPropertyBag("UserElements").getUInt32(1),
            1u);  // read twice: the stripe holds it
  // The rebuild happens inside this call without a refresh: the factory is called a second time,
  // for this name alone, and the result carries generation 2.
  PropertyBagHandle reloaded = cache.reload("UserElements");
  EXPECT_EQ(reloaded.getUInt32(1), 2u);
  EXPECT_EQ(factory.createCalls, 2);
  EXPECT_EQ(factory.lastRequest, (std::vector<std::string>{"UserElements"}));
  reloaded.setUInt32(1, 99);
  EXPECT_EQ(cache.getPropertyBag("UserElements").getUInt32(1), 2u)
      << "the stripe's old clone was dropped";
  cache.refresh();
  EXPECT_EQ(factory.createCalls, 2) << "the reload left nothing to refresh";

  // An unknown name still costs a factory call, the third. The generation 3 bag it returns is for
  // UserElements, which was not asked for, so it is dropped and the error is raised.
  EXPECT_EQ(codeOf([&] { cache.reload("Other"); }), static_cast<HRESULT>(0x80040375u));
  EXPECT_EQ(factory.createCalls, 3);
  EXPECT_EQ(cache.getPropertyBag("UserElements").getUInt32(1), 2u)
      << "the existing item kept its bag";
}

// The first refresh counts as done even when the factory throws: the cache stays empty and the
// next refresh calls nothing. Invalidating the name is what triggers a new build, and its bag has
// generation 1 because the failed call stopped before numbering any.
TEST(PropertyBagCache, AFailedFirstRefreshIsNotRetriedUntilInvalidated) {
  CountingFactory factory;
  factory.failNext = true;
  PropertyBagCache cache(&factory);
  EXPECT_THROW(cache.refresh(), std::runtime_error);
  std::vector<std::string> names;
  cache.getItemNames(names);
  EXPECT_TRUE(names.empty());
  cache.refresh();
  EXPECT_EQ(factory.itemNameCalls, 1);
  EXPECT_EQ(factory.createCalls, 1);
  EXPECT_EQ(codeOf([&] { cache.getPropertyBag("UserElements"); }),
            static_cast<HRESULT>(0x80040375u));
  cache.invalidate("UserElements");
  cache.refresh();
  EXPECT_EQ(cache.getPropertyBag("UserElements").getUInt32(1), 1u);
}

// The name tag is how the cache files a bag, so a bag lacking it makes refresh throw its own error
// code, different from the one for an unknown item.
TEST(PropertyBagCache, ABagWithoutAName) {
  class Nameless : public CountingFactory {
    void createPropertyBags(const std::vector<std::string>&,
                            std::vector<PropertyBagHandle>& bags) override {
      auto bag = zqtest::newBag();
      bags.emplace_back(bag.get());
    }
  } factory;
  PropertyBagCache cache(&factory);
  EXPECT_EQ(codeOf([&] { cache.refresh(); }), static_cast<HRESULT>(0x80040371u));
}

// Several threads read, write, clone and lock bags while the cache is refreshed.
TEST(PropertyBagCache, ConcurrentReadersWritersAndRefreshes) {
  CountingFactory factory;
  PropertyBagCache cache(&factory);
  cache.refresh();
  auto shared = zqtest::newBag();
  PropertyBagHandle sharedHandle(shared.get());
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Only this thread invalidates, so each round causes exactly one build. With the first load
      // that makes 300 + 1 = 301 factory calls, checked at the end.
      cache.invalidate("UserElements");
      cache.refresh();
    }
  });
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        PropertyBagHandle bag = cache.getPropertyBag("UserElements");
        if (bag.getString(PropertyBagCache::kItemNameTag) != "UserElements") ++failures;
        bag.setUInt32(2, static_cast<ULONG>(i));
        // Each thread has its own tags in the shared bag, 100 to 102 here and 200 to 202 below, so
        // a wrong value cannot come from another thread's legitimate write.
        sharedHandle.setUInt32(100 + t, static_cast<ULONG>(i));
        PropertyBagHandle copy = sharedHandle.clone();
        // The lock spans the write and the read back, and the holder can go on calling the bag's
        // methods while it has it.
        shared->Lock();
        shared->SetInt32(200 + t, i);
        LONG back = 0;
        shared->GetInt32(200 + t, &back);
        if (back != i) ++failures;
        shared->Unlock();
        (void)copy;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(factory.createCalls, kRounds + 1);
}

// One thread refreshes while eight read. `torn` counts bags mixing two generations, `backwards`
// counts a reader getting an older generation than it had before, and `stale` counts the
// refreshing thread not seeing its own refresh.
TEST(PropertyBagCache, ReadersOnManyThreadsSeeEveryRefreshWhole) {
  GenerationFactory factory;
  PropertyBagCache cache(&factory);
  cache.refresh();
  constexpr int kRefreshes = 200;
  constexpr int kReaders = 8;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, backwards{0}, stale{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      ULONG last = 0;
      while (!done.load()) {
        PropertyBagHandle bag = cache.getPropertyBag("UserElements");
        const ULONG first = bag.getUInt32(10);
        for (ULONG tag = 1; tag < GenerationFactory::kTags; ++tag)
          if (bag.getUInt32(10 + tag) != first) ++torn;
        // Equal numbers are fine, since a reader may come round several times between two
        // refreshes. Only a smaller one is an error.
        if (first < last) ++backwards;
        last = first;
        // If this write reached a bag handed out later, tag 10 would read 0 there and differ from
        // the other 63 tags, so both `torn` and `backwards` would rise.
        bag.setUInt32(10, 0);  // the reader's own copy
      }
    });
  }
  for (int i = 0; i < kRefreshes; ++i) {
    cache.invalidate("UserElements");
    cache.refresh();
    // The refreshing thread reads what it refreshed.
    if (cache.getPropertyBag("UserElements").getUInt32(10) != factory.generation.load()) ++stale;
  }
  // Set only after the last refresh, so readers overlap all 200 of them. They must be joined
  // before the cache and factory they refer to go out of scope.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0) << "a reader never goes back to an older refresh";
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(cache.getPropertyBag("UserElements").getUInt32(10), static_cast<ULONG>(kRefreshes + 1));
}

// Readers on more threads than there are stripes, with thread ids as Windows hands them out
// (large, in no order): every stripe takes readers, none is left idle while others are shared.
TEST(PropertyBagCache, ReadersSpreadOverEveryStripeWhateverTheirIds) {
  CountingFactory factory;
  PropertyBagCache cache(&factory);
  cache.refresh();
  // This setting is global to the simulator, so it is switched on before the readers start and off
  // again once they have been joined.
  zqsim_set_scattered_thread_ids(1);
  constexpr int kReaders = 40;
  // The count must equal the number of threads started, or those that arrive would wait for ever.
  std::barrier allRead(kReaders);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      // The second read of a generation fills the stripe.
      for (int i = 0; i < 2; ++i)
        if (cache.getPropertyBag("UserElements").getUInt32(1) != 1u) ++wrong;
      allRead.arrive_and_wait();  // no thread ends, and so gives its id back, before all have read
    });
  }
  for (auto& reader : readers) reader.join();
  zqsim_set_scattered_thread_ids(0);
  EXPECT_EQ(wrong, 0);
  // With 40 readers alive together on 32 stripes some must share, but none of the 32 may stay
  // unused.
  EXPECT_EQ(cache.stripesInUse(), 32u);
}

}  // namespace
