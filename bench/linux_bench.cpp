// Benchmarks that read what Linux alone offers: the C library's heap counters, and a round trip
// into the Linux kernel as a physical reference for the driver floor.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bench_support.h"

using namespace zqbench;

namespace {

// Heap bytes the cache keeps per element: the heap in use after the first query, less before.
void BM_CacheHeapPerElement(benchmark::State& state) {
  const int lights = static_cast<int>(state.range(0));
  if (!chassisFor(state, lights)) return;
  double perElement = 0;
  for (auto _ : state) {
    HostedExpert host;
    const size_t before = mallinfo2().uordblks;
    {
      Ref<IqvSysPropertyBag> bag;
      host.expert->GetPropertyBag(kItem, bag.put());
    }
    const size_t after = mallinfo2().uordblks;
    perElement = static_cast<double>(after - before) / (2.0 * lights);
  }
  state.counters["heap_bytes_per_element"] = perElement;
}
BENCHMARK(BM_CacheHeapPerElement)->Apply(chassisSizes)->Iterations(3)->Unit(benchmark::kMillisecond);

// One ioctl round trip into the kernel.
void BM_KernelIoctl(benchmark::State& state) {
  int ends[2];
  if (pipe(ends) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  for (auto _ : state) {
    int pending = 0;
    benchmark::DoNotOptimize(ioctl(ends[0], FIONREAD, &pending));
  }
  close(ends[0]);
  close(ends[1]);
}
BENCHMARK(BM_KernelIoctl);

}  // namespace
