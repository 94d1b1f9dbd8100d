// What a switch costs on the machine that keeps its states in the state file, beside the same
// machine held in memory, at chassis of 4 to 4094 lights:
//   - set: the work of a `zqhost set` of one light (the switching lock, a new expert session with
//     its first read, the check and the apply of one light, the read after it), in a process of
//     its own for each machine, as zqhost runs;
//   - patch: a PATCH of one light through `zqhost serve` (run in a child process on that machine),
//     from the request's first byte to the answer's last, on one kept-alive connection;
//   - event: from the start of a `zqhost set` process to the event that it causes at a subscriber
//     of the service's event stream (state-file machine only: only it is shared by processes).
// Prints one JSON object a line: {"test", "lights", "machine", "median_ms", "rounds"}.
//
// usage: state_file_bench [--rounds N] [--sizes 4,64,...] [--out FILE]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChassisDescription.h"
#include "Host.h"
#include "Serve.h"
#include "zqposix/UniqueResource.h"
#include "zqsim/zqsim.h"

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kPassword[] = "bench-password-of-the-run";

// A chassis of lights only: a switch of one of them is what is measured.
json chassisOf(int lights) { return chassisDescription(lights, 0); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run's setting: where its files are and which machine the child processes use.
struct Setting {
  fs::path work;
  int lights;
  bool inFile;
  fs::path description() const { return work / "machine.json"; }
};

// Loads the machine of `setting` into this process: from its description with the state file,
// or from memory; without the record of driver requests, as zqhost and its service run it.
void loadMachine(const Setting& setting) {
  zqsim_set_request_log(0);
  const int failed = setting.inFile ? zqsim_load_machine_file(setting.description().c_str())
                                    : zqsim_load_machine(chassisOf(setting.lights).dump().c_str());
  if (failed != 0) throw std::runtime_error(zqsim_last_error());
}

// Runs `work` in a child process that writes its result (a line) into a pipe; the line.
std::string inChild(const std::function<std::string()>& work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    std::string line;
    try {
      line = work() + "\n";
    } catch (const std::exception& failure) {
      line = std::string("error: ") + failure.what() + "\n";
    }
    const ssize_t written = write(pipeEnds[1], line.data(), line.size());
    _exit(written == static_cast<ssize_t>(line.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string line;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, got);
  close(pipeEnds[0]);
  waitpid(child, nullptr, 0);
  if (line.rfind("error: ", 0) == 0) throw std::runtime_error(line);
  return line;
}

// The set: the steps of `zqhost set L0=COLOUR`, each round in a new expert session.
double setOneLight(const Setting& setting, int rounds) {
  const std::string line = inChild([&] {
    loadMachine(setting);
    std::vector<double> times;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up
      const auto start = Clock::now();
      const zqhost::SwitchingLock oneAtATime;
      zqhost::ExpertSession session("");
      zqhost::Ref<IqvSysPropertyBag> bag = session.bag();
      const zqhost::UserElements current = zqhost::readUserElements(bag.get());
      if (current.lights.size() != static_cast<size_t>(setting.lights))
        throw std::runtime_error("the chassis shows another number of lights");
      if (!session.switchLights(bag.get(), {{0, round % 2 == 0 ? 2u : 1u}}).empty())
        throw std::runtime_error("the switch was refused");
      zqhost::readUserElements(session.refresh().get());
      if (round >= 0) times.push_back(millisecondsSince(start));
    }
    return std::to_string(median(times));
  });
  return std::stod(line);
}

// A service in a child process on the setting's machine, ended when the object goes.
class ServiceProcess {
 public:
  explicit ServiceProcess(const Setting& setting) {
    const fs::path users = setting.work / "users";
    if (!fs::exists(users)) addUser(users);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(pipeEnds[0]);
      dup2(pipeEnds[1], STDOUT_FILENO);
      close(pipeEnds[1]);
      try {
        loadMachine(setting);
      } catch (const std::exception& failure) {
        std::cout << "error: " << failure.what() << std::endl;
        _exit(1);
      }
      _exit(zqserve::runServe({"--listen", "127.0.0.1:0", "--users", users.string()}, "", ""));
    }
    close(pipeEnds[1]);
    std::string line;
    char c = 0;
    while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') line += c;
    close(pipeEnds[0]);
    // "zqhost serve: listening on http://127.0.0.1:PORT/redfish/v1/ (chassis /redfish/...)"
    const size_t port = line.find("127.0.0.1:"), chassis = line.find("(chassis ");
    if (port == std::string::npos || chassis == std::string::npos)
      throw std::runtime_error("the service did not start: " + line);
    port_ = std::stoi(line.substr(port + 10));
    chassis_ = line.substr(chassis + 9, line.size() - chassis - 10);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  int port() const { return port_; }
  const std::string& chassis() const { return chassis_; }

 private:
  static void addUser(const fs::path& users) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child == 0) {
      close(pipeEnds[1]);
      dup2(pipeEnds[0], STDIN_FILENO);
      _exit(zqserve::runServe({"--add-user", "bench", "--users", users.string()}, "", ""));
    }
    close(pipeEnds[0]);
    const std::string line = std::string(kPassword) + "\n";
    if (write(pipeEnds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("cannot give the password");
    close(pipeEnds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("cannot add the user");
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string chassis_;
};

std::string base64(const std::string& text) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t chunk = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) chunk |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) chunk |= static_cast<unsigned char>(text[i + 2]);
    out += kDigits[chunk >> 18];
    out += kDigits[(chunk >> 12) & 63];
    out += i + 1 < text.size() ? kDigits[(chunk >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kDigits[chunk & 63] : '=';
  }
  return out;
}

// A kept-alive connection to the service that sends requests and reads whole answers.
class Connection {
 public:
  explicit Connection(int port) {
    socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket_ ||
        ::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to the service");
    const int on = 1;
    setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void send(const std::string& method, const std::string& target, const std::string& body) {
    const std::string request =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
        base64(std::string("bench:") + kPassword) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t done = ::send(socket_.get(), request.data() + sent, request.size() - sent, 0);
      if (done <= 0) throw std::runtime_error("cannot send to the service");
      sent += static_cast<size_t>(done);
    }
  }

  // Reads until what came holds `what`; what came up to its end.
  std::string readUntil(const std::string& what) {
    while (pending_.find(what) == std::string::npos) receive(10000);
    const size_t end = pending_.find(what) + what.size();
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end);
    return head;
  }

  // A whole answer; its status.
  int answer() {
    const std::string head = readUntil("\r\n\r\n");
    const int status = std::stoi(head.substr(9, 3));
    const size_t length = head.find("Content-Length: ");
    const size_t bytes = length == std::string::npos ? 0 : std::stoul(head.substr(length + 16));
    while (pending_.size() < bytes) receive(10000);
    pending_.erase(0, bytes);
    return status;
  }

  // Forgets what came and what comes within `quiet`.
  void drain(std::chrono::milliseconds quiet) {
    while (receive(static_cast<int>(quiet.count()), false)) {}
    pending_.clear();
  }

 private:
  // Appends what comes within `milliseconds`; false when nothing came (an error when `must`).
  bool receive(int milliseconds, bool must = true) {
    pollfd wait{socket_.get(), POLLIN, 0};
    if (::poll(&wait, 1, milliseconds) <= 0) {
      if (must) throw std::runtime_error("the service did not answer");
      return false;
    }
    char buffer[65536];
    const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (got <= 0) throw std::runtime_error("the service closed the connection");
    pending_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  zqposix::UniqueFd socket_;
  std::string pending_;
};

double patchOneLight(const Setting& setting, int rounds) {
  const ServiceProcess service(setting);
  Connection connection(service.port());
  std::vector<double> times;
  for (int round = -1; round < rounds; ++round) {
    const std::string colour = round % 2 == 0 ? "Yellow" : "Green";
    const auto start = Clock::now();
    connection.send("PATCH", service.chassis(),
                    R"({"Oem": {"Zqlyx": {"Lights": {"L0": {"State": ")" + colour + R"("}}}}})");
    if (const int status = connection.answer(); status != 200)
      throw std::runtime_error("a PATCH was answered " + std::to_string(status));
    if (round >= 0) times.push_back(millisecondsSince(start));
  }
  return median(times);
}

pid_t startZqhost(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {ZQHOST_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int failed = posix_spawn(&child, ZQHOST_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start zqhost");
  return child;
}

double setToEvent(const Setting& setting, int rounds) {
  const ServiceProcess service(setting);
  Connection stream(service.port());
  stream.send("GET", "/redfish/v1/EventService/SSE", "");
  stream.readUntil(": stream open");
  stream.drain(std::chrono::milliseconds(100));
  std::vector<double> times;
  for (int round = -1; round < rounds; ++round) {
    // Every round changes L0, which starts green.
    const std::string colour = round % 2 == 0 ? "green" : "yellow";
    const auto start = Clock::now();
    const pid_t set =
        startZqhost({"set", "L0=" + colour, "--machine", setting.description().string()});
    stream.readUntil("data: ");
    stream.readUntil("\n\n");  // the end of the event
    const double took = millisecondsSince(start);
    int status = 0;
    waitpid(set, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("zqhost set failed");
    // Events of the set's steps after the first are let go before the next round.
    stream.drain(std::chrono::milliseconds(100));
    if (round >= 0) times.push_back(took);
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  std::vector<int> sizes = {4, 64, 1024, 4094};
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") {
      rounds = std::atoi(argv[i + 1]);
    } else if (option == "--out") {
      out = argv[i + 1];
    } else if (option == "--sizes") {
      sizes.clear();
      std::string list = argv[i + 1];
      for (size_t at = 0; at < list.size();) {
        const size_t comma = list.find(',', at);
        sizes.push_back(std::stoi(list.substr(at, comma - at)));
        at = comma == std::string::npos ? list.size() : comma + 1;
      }
    } else {
      std::cerr << "state_file_bench: unknown option " << option << "\n";
      return 2;
    }
  }
  const fs::path work =
      fs::temp_directory_path() / ("state-file-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  setenv("ZQSIM_STATE", (work / "state.json").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", work.c_str(), 1);
  setenv("ZQSIM_QUIET", "1", 1);
  unsetenv("ZQSIM_MACHINE");
  std::ofstream file;
  if (!out.empty()) file.open(out);
  auto report = [&](const char* test, int lights, bool inFile, double ms) {
    const std::string line = json{
        {"test", test},
        {"lights", lights},
        {"machine", inFile ? "state file" : "memory"},
        {"median_ms", ms},
        {"rounds", rounds}}.dump();
    std::cout << line << std::endl;
    if (file.is_open()) file << line << "\n" << std::flush;
  };
  int code = 0;
  try {
    for (int lights : sizes) {
      for (bool inFile : {false, true}) {
        const Setting setting{work, lights, inFile};
        fs::remove(work / "state.json");
        std::ofstream(setting.description()) << chassisOf(lights).dump();
        report("set", lights, inFile, setOneLight(setting, rounds));
        report("patch", lights, inFile, patchOneLight(setting, rounds));
        fs::remove(work / "state.json");
        if (inFile) report("event", lights, inFile, setToEvent(setting, rounds));
      }
    }
  } catch (const std::exception& failure) {
    std::cerr << "state_file_bench: " << failure.what() << "\n";
    code = 1;
  }
  fs::remove_all(work);
  return code;
}
