// Benchmarks that read what Linux alone offers: the C library's heap counters, the simulated
// machine's controls (its request log, thread ids as Windows gives them), and a round trip into
// the Linux kernel as a physical reference for the driver floor.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bench_support.h"
#include "zqposix/UniqueResource.h"
#include "zqsim/zqsim.h"

using namespace zqbench;

namespace {

// Bytes of the heap in use, in its arenas and in chunks of their own mapping (large blocks).
size_t heapInUse() {
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

// Heap bytes per element that the whole expert keeps (its records, workers, cache and bags), from
// before createZqlyxVexaExpert to after the first GetPropertyBag, and the cache's share of them
// (what the first GetPropertyBag added). The machine's log is cleared before each count, so that
// nothing but the expert is counted; the last of three runs is reported, after whatever a first
// use of the plug-in allocates once.
void BM_ExpertHeapPerElement(benchmark::State& state) {
  const int lights = static_cast<int>(state.range(0));
  if (!chassisFor(state, lights)) return;
  loadPlugin();
  double expertPerElement = 0, cachePerElement = 0;
  for (auto _ : state) {
    zqsim_clear_log();
    const size_t before = heapInUse();
    HostedExpert host;
    zqsim_clear_log();
    const size_t initialised = heapInUse();
    {
      Ref<IqvSysPropertyBag> bag;
      host.expert->GetPropertyBag(kItem, bag.put());
    }
    zqsim_clear_log();
    const size_t read = heapInUse();
    expertPerElement = static_cast<double>(read - before) / (2.0 * lights);
    cachePerElement = static_cast<double>(read - initialised) / (2.0 * lights);
  }
  state.counters["heap_bytes_per_element"] = expertPerElement;
  state.counters["cache_bytes_per_element"] = cachePerElement;
}
BENCHMARK(BM_ExpertHeapPerElement)
    ->Apply(chassisSizes)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// One request to the simulated machine with its request log on, beside BM_DriverRequest (off).
void BM_DriverRequestLogged(benchmark::State& state) {
  if (!chassisFor(state, 2)) return;
  DriverFloor floor;
  zqsim_set_request_log(1);
  for (auto _ : state) benchmark::DoNotOptimize(floor.getElementState(0, 1));
  zqsim_set_request_log(0);
  zqsim_clear_log();
}
BENCHMARK(BM_DriverRequestLogged);

// The threads of BM_GetPropertyBagThreads with ids as Windows gives them: large, in no order.
void BM_GetPropertyBagThreadsScatteredIds(benchmark::State& state) {
  getPropertyBagOnThreads(state);
}
BENCHMARK(BM_GetPropertyBagThreadsScatteredIds)
    ->Apply(onThreads)
    ->Setup([](const benchmark::State&) { zqsim_set_scattered_thread_ids(1); })
    ->Teardown([](const benchmark::State&) { zqsim_set_scattered_thread_ids(0); })
    ->Unit(benchmark::kMicrosecond);

// One ioctl round trip into the kernel.
void BM_KernelIoctl(benchmark::State& state) {
  int ends[2];
  if (pipe(ends) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  const zqposix::UniqueFd reading(ends[0]), writing(ends[1]);
  for (auto _ : state) {
    int pending = 0;
    benchmark::DoNotOptimize(ioctl(reading.get(), FIONREAD, &pending));
  }
}
BENCHMARK(BM_KernelIoctl);

}  // namespace
