// Benchmarks through the host interface, each beside a baseline measured in the same run: the
// driver floor (the same requests sent straight to the device), or a std::map copy of the values.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

#include "BagWalk.h"
#include "bench_support.h"

using namespace zqbench;
using Clock = std::chrono::steady_clock;

namespace {

// Nanoseconds of one pass of `work`, over enough passes to be steady.
template <class Work>
double nanosecondsPerPass(Work work, int passes) {
  const auto start = Clock::now();
  for (int i = 0; i < passes; ++i) work();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / passes;
}

int passesFor(int lights) { return std::max(3, 20000 / (3 * lights)); }

void BM_GetPropertyBag(benchmark::State& state) {
  const int lights = static_cast<int>(state.range(0));
  if (!chassisFor(state, lights)) return;
  HostedExpert host;
  for (auto _ : state) {
    Ref<IqvSysPropertyBag> bag;
    host.expert->GetPropertyBag(kItem, bag.put());
    benchmark::DoNotOptimize(bag.get());
  }
  state.counters["per_element"] = benchmark::Counter(
      2.0 * lights, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetPropertyBag)->Apply(chassisSizes)->Unit(benchmark::kMicrosecond);

// Nanoseconds per iteration of the loop that just ran.
double nanosecondsPerIteration(const benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

// Times `operation` against its floor: the requests that it sends, recorded once, are replayed
// straight to the driver after every run of it, so that both meet the same machine (its request
// log, caches and heap) and the ratio compares like with like.
template <class Operation>
void againstFloor(benchmark::State& state, Operation operation) {
  DriverFloor floor;
  floor.record(operation);
  operation();  // both once before timing, so that neither pays for first use
  floor.replay();
  double operationNs = 0, floorNs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    operation();
    const auto done = Clock::now();
    floor.replay();
    const auto replayed = Clock::now();
    operationNs += std::chrono::duration<double, std::nano>(done - start).count();
    floorNs += std::chrono::duration<double, std::nano>(replayed - done).count();
    state.SetIterationTime(std::chrono::duration<double>(done - start).count());
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["floor_us"] = floorNs / runs / 1000;
  state.counters["vs_floor"] = operationNs / floorNs;
  state.counters["requests"] = static_cast<double>(floor.requests());
}

void BM_RefreshPropertyBag(benchmark::State& state) {
  const int lights = static_cast<int>(state.range(0));
  if (!chassisFor(state, lights)) return;
  HostedExpert host;
  const ULONG tag = 0x107B000;
  auto refresh = [&] {
    Ref<IqvSysPropertyBag> bag;
    host.expert->RefreshPropertyBag(kItem, 1, &tag, FALSE, bag.put());
  };
  againstFloor(state, refresh);
  state.counters["per_element"] = benchmark::Counter(
      2.0 * lights, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefreshPropertyBag)
    ->Apply(chassisSizes)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A host bag of the item with lights [0, changed) set to `value`.
Ref<IqvSysPropertyBag4> changedBag(HostedExpert& host, int changed, ULONG value) {
  Ref<IqvSysPropertyBag> bag;
  host.expert->GetPropertyBag(kItem, bag.put());
  Ref<IqvSysPropertyBag4> latest;
  bag->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put()));
  for (int i = 0; i < changed; ++i) latest->SetUInt32(0x107D000 + i, value);
  return latest;
}

// Applies that switch `changed` lights to yellow and back to green, against the same requests
// sent straight to the driver.
void applyBenchmark(benchmark::State& state, int changed) {
  const int lights = static_cast<int>(state.range(0));
  if (!chassisFor(state, lights)) return;
  HostedExpert host;
  Ref<IqvSysPropertyBag4> yellow = changedBag(host, changed, 2),
                          green = changedBag(host, changed, 1);
  BOOL flag = FALSE;
  auto applyBoth = [&] {
    host.expert->ApplyProperties(kItem, yellow.get(), &flag);
    host.expert->ApplyProperties(kItem, green.get(), &flag);
  };
  againstFloor(state, applyBoth);
}

void BM_ApplyOneLight(benchmark::State& state) { applyBenchmark(state, 1); }
BENCHMARK(BM_ApplyOneLight)->Apply(chassisSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ApplyAllLights(benchmark::State& state) {
  applyBenchmark(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ApplyAllLights)->Apply(chassisSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Validation of a bag whose every light is modified, per modified tag.
void BM_ValidateAllLights(benchmark::State& state) {
  const int lights = static_cast<int>(state.range(0));
  if (!chassisFor(state, lights)) return;
  HostedExpert host;
  Ref<IqvSysPropertyBag4> bag = changedBag(host, lights, 2);
  const auto start = Clock::now();
  for (auto _ : state) {
    Ref<IqvSysEnumPropertyTag> accepted;
    host.expert->ValidateProperties(kItem, bag.get(), accepted.put(), nullptr);
  }
  state.counters["per_tag_ns"] = nanosecondsPerIteration(state, start) / lights;
}
BENCHMARK(BM_ValidateAllLights)->Apply(chassisSizes)->Unit(benchmark::kMicrosecond);

// A bag clone against a std::map copy of the same values.
using MapValue = std::variant<bool, LONG, ULONG, double, GUID, std::basic_string<OLECHAR>>;

void BM_BagClone(benchmark::State& state) {
  const int lights = static_cast<int>(state.range(0));
  if (!chassisFor(state, lights)) return;
  HostedExpert host;
  Ref<IqvSysPropertyBag> bag;
  host.expert->GetPropertyBag(kItem, bag.put());
  Ref<IqvSysPropertyBag4> latest;
  bag->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put()));

  // The same values in a map, read back through the bag's getters.
  std::map<ULONG, MapValue> values;
  hostsupport::forEachTag(latest.get(), [&](ULONG tag, ULONG, const hostsupport::TagValue& value) {
    std::visit(
        [&](const auto& held) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(held)>, std::monostate>)
            values.emplace(tag, held);
        },
        value);
  });
  const double mapNs = nanosecondsPerPass(
      [&] {
        auto copy = std::make_unique<std::map<ULONG, MapValue>>(values);
        benchmark::DoNotOptimize(copy.get());
      },
      passesFor(lights));
  const auto start = Clock::now();
  for (auto _ : state) {
    Ref<IqvSysPropertyBag> clone;
    latest->Clone(clone.put());
    benchmark::DoNotOptimize(clone.get());
  }
  const double cloneNs = nanosecondsPerIteration(state, start);
  state.counters["map_copy_us"] = mapNs / 1000;
  state.counters["vs_map_copy"] = cloneNs / mapNs;
  state.counters["values"] = static_cast<double>(values.size());
}
BENCHMARK(BM_BagClone)->Apply(chassisSizes)->Unit(benchmark::kMicrosecond);

// Host threads calling GetPropertyBag at once on one expert.
std::unique_ptr<HostedExpert> shared;

}  // namespace

void zqbench::getPropertyBagOnThreads(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared.reset();
    if (useChassis(256)) {
      shared = std::make_unique<HostedExpert>();
      Ref<IqvSysPropertyBag> warm;
      shared->expert->GetPropertyBag(kItem, warm.put());
    }
  }
  // Every thread enters the loop, which starts them together once the first one has set up.
  for (auto _ : state) {
    if (!shared) {
      state.SkipWithError("no chassis of 256 lights is installed");
      break;
    }
    Ref<IqvSysPropertyBag> bag;
    shared->expert->GetPropertyBag(kItem, bag.put());
  }
  state.SetItemsProcessed(state.iterations());
  // Every thread has left the loop (it ends at a barrier of all of them). The expert goes now,
  // while the plug-in is loaded: at exit the plug-in's library, a static made later than this
  // pointer, would be unloaded before the expert's Shutdown ran.
  if (state.thread_index() == 0) shared.reset();
}

namespace {

void BM_GetPropertyBagThreads(benchmark::State& state) { getPropertyBagOnThreads(state); }
BENCHMARK(BM_GetPropertyBagThreads)->Apply(onThreads)->Unit(benchmark::kMicrosecond);

// The heap alone from the same threads: one block of a bag's size taken and given back per call.
// Where this does not scale (a heap with one lock for every thread), nothing that allocates on
// each call can; reads of the cache allocate nothing in the steady state, so they need not.
void BM_HeapOnThreads(benchmark::State& state) {
  for (auto _ : state) {
    void* block = std::malloc(256);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapOnThreads)->Apply(onThreads)->Unit(benchmark::kMicrosecond);

// From RefreshPropertyBag's return to the sink's call on a worker.
class TimingSink final : public IqvSysExpertPlugPlaySink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Notify(IUnknown*, ULONG, IqvSysEnumStringList*) override {
    notifiedAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    count.fetch_add(1, std::memory_order_release);
    return S_OK;
  }
  std::atomic<Clock::rep> notifiedAt{0};
  std::atomic<unsigned> count{0};
};

void BM_RefreshToSink(benchmark::State& state) {
  if (!chassisFor(state, 2)) return;
  HostedExpert host;
  TimingSink sink;
  Ref<IqvSysExpertPlugPlay> plugPlay;
  host.expert->QueryInterface(IID_IqvSysExpertPlugPlay, reinterpret_cast<void**>(plugPlay.put()));
  plugPlay->SetSink(&sink);
  const ULONG tag = 0x107B000;
  for (auto _ : state) {
    const unsigned before = sink.count.load(std::memory_order_acquire);
    Ref<IqvSysPropertyBag> bag;
    host.expert->RefreshPropertyBag(kItem, 1, &tag, FALSE, bag.put());
    const auto returned = Clock::now().time_since_epoch().count();
    while (sink.count.load(std::memory_order_acquire) == before) std::this_thread::yield();
    const auto delivered = sink.notifiedAt.load(std::memory_order_acquire);
    state.SetIterationTime(std::max<double>(0, static_cast<double>(delivered - returned)) *
                           Clock::period::num / Clock::period::den);
  }
  plugPlay->SetSink(nullptr);
}
// A fixed count: only the delivery is timed, so a minimum time would mean thousands of refreshes
// per millisecond measured where requests are slow (a real driver under Wine).
BENCHMARK(BM_RefreshToSink)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// One request to the driver (the simulated machine on Linux, the installed driver on Windows),
// with its handle lookup and completion: the unit of every floor.
void BM_DriverRequest(benchmark::State& state) {
  if (!chassisFor(state, 2)) return;
  DriverFloor floor;
  for (auto _ : state) benchmark::DoNotOptimize(floor.getElementState(0, 1));
}
BENCHMARK(BM_DriverRequest);

// An uncontended mutex lock and unlock, for scale.
void BM_MutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MutexLockUnlock);

}  // namespace

// `host_bench --chassis N` prints the machine description of the chassis of N lights, for an
// installer to install; otherwise the benchmarks run.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--chassis") {
    const int lights = std::stoi(argv[2]);
    std::printf("%s\n", chassisDescription(lights, lights).dump().c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
