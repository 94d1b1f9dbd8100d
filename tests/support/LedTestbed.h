// LEDs of the Linux LED class on a umockdev testbed, for tests of the chassis made of them.
//
// The testbed is a folder of plain files laid out as sysfs. Under umockdev's preload (the tests
// run through umockdev-wrapper) /sys is redirected there and the chassis reads /sys/class/leds as
// a real one would; without it (the sanitizer builds, whose runtimes must come first in the
// process) the chassis is given the testbed's own folder as its root. The LED code is the same
// either way: only the root differs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "WholeFile.h"
#include "zqposix/UniqueResource.h"

namespace zqtest {

class LedTestbed {
 public:
  LedTestbed() : bed_(umockdev_testbed_new()) {
    gchar* folder = umockdev_testbed_get_root_dir(bed_);  // the caller's to free
    folder_ = folder;
    g_free(folder);
    // Other users may look in, so that a test can act as one who may not write.
    chmod(folder_.c_str(), 0755);
  }
  LedTestbed(const LedTestbed&) = delete;
  LedTestbed& operator=(const LedTestbed&) = delete;
  ~LedTestbed() { g_object_unref(bed_); }

  // Adds an LED with its brightness, max_brightness and any further attributes.
  void add(const std::string& name, const std::string& brightness, const std::string& maximum,
           const std::vector<std::pair<std::string, std::string>>& more = {}) {
    std::vector<const gchar*> attributes = {"brightness", brightness.c_str(), "max_brightness",
                                            maximum.c_str()};
    for (const auto& [attribute, value] : more)
      attributes.insert(attributes.end(), {attribute.c_str(), value.c_str()});
    attributes.push_back(nullptr);
    const gchar* properties[] = {nullptr};
    gchar* path = umockdev_testbed_add_devicev(bed_, "leds", name.c_str(), nullptr,
                                               const_cast<gchar**>(attributes.data()),
                                               const_cast<gchar**>(properties));
    ASSERT_NE(path, nullptr) << name;
    paths_[name] = path;
    g_free(path);
  }

  // The hardware, or another program, changes an attribute.
  void set(const std::string& name, const std::string& attribute, const std::string& value) {
    umockdev_testbed_set_attribute(bed_, paths_.at(name).c_str(), attribute.c_str(), value.c_str());
  }

  // The LED is unplugged.
  void remove(const std::string& name) {
    umockdev_testbed_remove_device(bed_, paths_.at(name).c_str());
    paths_.erase(name);
  }

  // The attribute's file in the testbed's folder, read and watched there directly.
  std::string file(const std::string& name, const std::string& attribute) const {
    return folder_ + paths_.at(name) + "/" + attribute;
  }

  std::string read(const std::string& name, const std::string& attribute) const {
    return hostsupport::readWholeFile(file(name, attribute));
  }

  // Where the chassis finds the LEDs.
  std::string root() const {
    return umockdev_in_mock_environment() ? "/sys/class/leds" : folder_ + "/sys/class/leds";
  }

  // The attribute's file as the chassis names it.
  std::string seen(const std::string& name, const std::string& attribute) const {
    return root() + "/" + name + "/" + attribute;
  }

 private:
  UMockdevTestbed* bed_;
  std::string folder_;                        // the testbed's own folder
  std::map<std::string, std::string> paths_;  // LED name → its /sys/devices path
};

// The order in which a request wrote (and closed) the watched attribute files, by their labels.
class WriteWatch {
 public:
  WriteWatch() : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  void watch(const std::string& file, const std::string& label) {
    const int watched = inotify_add_watch(descriptor_.get(), file.c_str(), IN_CLOSE_WRITE);
    ASSERT_GE(watched, 0) << file;
    labels_[watched] = label;
  }

  // The labels of the files closed after writing since the last call, in order.
  std::vector<std::string> written() {
    std::vector<std::string> order;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t count; (count = ::read(descriptor_.get(), buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + count;
           at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        order.push_back(labels_.at(reinterpret_cast<inotify_event*>(at)->wd));
    return order;
  }

 private:
  zqposix::UniqueFd descriptor_;
  std::map<int, std::string> labels_;
};

// While it lives, this thread opens files as a user who owns none of the testbed's: a file of
// mode 0444 is then not writable, also for a test run by root (whose other rights stay).
class ActingAsOtherUser {
 public:
  ActingAsOtherUser() : previous_(static_cast<uid_t>(setfsuid(kNobody))) {}
  ActingAsOtherUser(const ActingAsOtherUser&) = delete;
  ActingAsOtherUser& operator=(const ActingAsOtherUser&) = delete;
  ~ActingAsOtherUser() { setfsuid(previous_); }

 private:
  static constexpr uid_t kNobody = 65534;
  uid_t previous_;
};

// A one-line description of a chassis of the LEDs found under `root`, or of the map given.
inline nlohmann::json ledMachine(const std::string& root,
                                 nlohmann::json map = nlohmann::json::object()) {
  map["root"] = root;
  return {{"leds", map}};
}

}  // namespace zqtest
