// Refresh and apply through the plug-in over a chassis of LED-class devices, each beside its
// sysfs floor: the attribute reads and writes that give the same result, done directly with open,
// read or write and close, as a program that drives the LEDs itself does them. The LEDs are a
// plain folder laid out as /sys/class/leds, in memory (on a real computer the kernel's attribute handlers
// add their cost to both sides). Each benchmark reports the read and write calls of one run of
// the operation and of the floor, as the kernel counts them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "bench_support.h"
#include "zqposix/UniqueResource.h"
#include "zqsim/zqsim.h"

using namespace zqbench;
using Clock = std::chrono::steady_clock;

namespace {

// N pair lights (green lit) and N on/off LEDs in a folder of their own, removed at the end.
class LedFolder {
 public:
  explicit LedFolder(int lights) {
    // In memory where the system has a tmpfs, as sysfs is.
    for (std::string pattern : {"/dev/shm/zq-led-bench-XXXXXX", "/tmp/zq-led-bench-XXXXXX"})
      if (mkdtemp(pattern.data()) != nullptr) {
        root_ = pattern;
        break;
      }
    if (root_.empty()) throw std::runtime_error("no folder for the LEDs");
    for (int i = 0; i < lights; ++i) {
      lights_.push_back({add("bench:green:l" + std::to_string(i), "255\n", "255\n"),
                         add("bench:yellow:l" + std::to_string(i), "0\n", "255\n")});
      switches_.push_back(add("bench::s" + std::to_string(i), "0\n", "1\n"));
    }
  }
  LedFolder(const LedFolder&) = delete;
  LedFolder& operator=(const LedFolder&) = delete;
  ~LedFolder() { std::filesystem::remove_all(root_); }

  // The brightness files of a light's two LEDs.
  struct Light {
    std::string green, yellow;
  };

  const std::string& root() const { return root_; }
  const std::vector<Light>& lights() const { return lights_; }
  const std::vector<std::string>& switches() const { return switches_; }

 private:
  // The LED's brightness file.
  std::string add(const std::string& name, const char* brightness, const char* maximum) {
    const std::string folder = root_ + "/" + name;
    mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/brightness") << brightness;
    std::ofstream(folder + "/max_brightness") << maximum;
    return folder + "/brightness";
  }

  std::string root_;
  std::vector<Light> lights_;
  std::vector<std::string> switches_;
};

// Read and write calls of this process so far, as the kernel counts them.
struct IoCalls {
  long long reads = 0, writes = 0;
  static IoCalls now() {
    std::ifstream io("/proc/self/io");
    IoCalls calls;
    for (std::string key; io >> key;) {
      if (key == "syscr:")
        io >> calls.reads;
      else if (key == "syscw:")
        io >> calls.writes;
      else
        io.ignore(256, '\n');
    }
    return calls;
  }
};

long long readBrightness(const std::string& file) {
  char buffer[32];
  const zqposix::UniqueFd descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer - 1);
  buffer[count > 0 ? count : 0] = '\0';
  return std::strtoll(buffer, nullptr, 10);
}

void writeBrightness(const std::string& file, const char* text) {
  const zqposix::UniqueFd descriptor(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  benchmark::DoNotOptimize(::write(descriptor.get(), text, std::strlen(text)));
}

// A floor: a name for its counters and the direct reads and writes it makes.
struct Floor {
  const char* name;
  std::function<void()> work;
};

// Times `operation` against each floor, each run after every run of it so that all meet the same
// LEDs, with the read and write calls that one run of each makes.
template <class Operation>
void againstSysfsFloors(benchmark::State& state, Operation operation,
                        const std::vector<Floor>& floors) {
  auto calls = [](const auto& work) {
    const IoCalls before = IoCalls::now();
    work();
    const IoCalls after = IoCalls::now();
    // Reading /proc/self/io takes two read calls: the one that returns the counts and the one at
    // its end; one of each pair falls between the two counts.
    return IoCalls{after.reads - before.reads - 2, after.writes - before.writes};
  };
  const IoCalls operationCalls = calls(operation);
  state.counters["reads"] = static_cast<double>(operationCalls.reads);
  state.counters["writes"] = static_cast<double>(operationCalls.writes);
  for (const Floor& floor : floors) {
    const IoCalls floorCalls = calls(floor.work);
    state.counters[std::string(floor.name) + "_reads"] = static_cast<double>(floorCalls.reads);
    state.counters[std::string(floor.name) + "_writes"] = static_cast<double>(floorCalls.writes);
  }
  double operationNs = 0;
  std::vector<double> floorNs(floors.size(), 0);
  for (auto _ : state) {
    const auto start = Clock::now();
    operation();
    const auto done = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(done - start).count());
    operationNs += std::chrono::duration<double, std::nano>(done - start).count();
    for (size_t i = 0; i < floors.size(); ++i) {
      const auto floorStart = Clock::now();
      floors[i].work();
      floorNs[i] += std::chrono::duration<double, std::nano>(Clock::now() - floorStart).count();
    }
  }
  for (size_t i = 0; i < floors.size(); ++i) {
    state.counters[std::string(floors[i].name) + "_us"] =
        floorNs[i] / static_cast<double>(state.iterations()) / 1000;
    state.counters[std::string("vs_") + floors[i].name] = operationNs / floorNs[i];
  }
}

bool useLeds(benchmark::State& state, const LedFolder& leds) {
  const json machine = {{"leds", {{"root", leds.root()}}}};
  if (zqsim_load_machine(machine.dump().c_str()) == 0) return true;
  state.SkipWithError(zqsim_last_error());
  return false;
}

void BM_LedRefresh(benchmark::State& state) {
  const LedFolder leds(static_cast<int>(state.range(0)));
  if (!useLeds(state, leds)) return;
  HostedExpert host;
  const ULONG tag = 0x107B000;
  // The floor reads every LED's brightness once: what a program that reads the lights itself does.
  againstSysfsFloors(state,
                     [&] {
                       Ref<IqvSysPropertyBag> bag;
                       host.expert->RefreshPropertyBag(kItem, 1, &tag, FALSE, bag.put());
                     },
                     {{"floor", [&] {
                         for (const LedFolder::Light& light : leds.lights()) {
                           benchmark::DoNotOptimize(readBrightness(light.green));
                           benchmark::DoNotOptimize(readBrightness(light.yellow));
                         }
                         for (const std::string& file : leds.switches())
                           benchmark::DoNotOptimize(readBrightness(file));
                       }}});
}
BENCHMARK(BM_LedRefresh)->Arg(2)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Every light to yellow and back to green.
void BM_LedApply(benchmark::State& state) {
  const int lights = static_cast<int>(state.range(0));
  const LedFolder leds(lights);
  if (!useLeds(state, leds)) return;
  HostedExpert host;
  auto bagOf = [&](ULONG value) {
    Ref<IqvSysPropertyBag> bag;
    host.expert->GetPropertyBag(kItem, bag.put());
    Ref<IqvSysPropertyBag4> latest;
    bag->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put()));
    for (int i = 0; i < lights; ++i) latest->SetUInt32(0x107D000 + i, value);
    return latest;
  };
  Ref<IqvSysPropertyBag4> yellow = bagOf(2), green = bagOf(1);
  BOOL flag = FALSE;
  // The floor switches each pair itself, the other colour off first. The second, "same", makes
  // the reads and writes of the plug-in's applies in their order (their counts are shown beside
  // the plug-in's): an apply reads every light (a green one in its requests for the states off and
  // green; a yellow one for off, green and yellow, off reading both LEDs), switches the lit colour
  // off, and switches the new colour on, the other colour off first.
  auto apply = [&](auto lit, auto dark, bool wasGreen) {
    for (const LedFolder::Light& light : leds.lights()) {
      benchmark::DoNotOptimize(readBrightness(light.green));
      if (!wasGreen) benchmark::DoNotOptimize(readBrightness(light.yellow));
      benchmark::DoNotOptimize(readBrightness(light.green));
      if (!wasGreen) benchmark::DoNotOptimize(readBrightness(light.yellow));
    }
    for (const LedFolder::Light& light : leds.lights()) writeBrightness(light.*dark, "0\n");
    for (const LedFolder::Light& light : leds.lights())
      writeBrightness(light.*dark, "0\n"), writeBrightness(light.*lit, "255\n");
  };
  againstSysfsFloors(
      state,
      [&] {
        host.expert->ApplyProperties(kItem, yellow.get(), &flag);
        host.expert->ApplyProperties(kItem, green.get(), &flag);
      },
      {{"floor",
        [&] {
          for (const LedFolder::Light& light : leds.lights())
            writeBrightness(light.green, "0\n"), writeBrightness(light.yellow, "255\n");
          for (const LedFolder::Light& light : leds.lights())
            writeBrightness(light.yellow, "0\n"), writeBrightness(light.green, "255\n");
        }},
       {"same", [&] {
          apply(&LedFolder::Light::yellow, &LedFolder::Light::green, true);
          apply(&LedFolder::Light::green, &LedFolder::Light::yellow, false);
        }}});
}
BENCHMARK(BM_LedApply)->Arg(2)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
