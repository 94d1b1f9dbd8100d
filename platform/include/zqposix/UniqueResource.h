// Owners of POSIX resources, one template for all: a descriptor (UniqueFd) and a directory
// stream (UniqueDir) are closed when their owner goes, on every path. Closing in the destructor
// keeps errno as the caller left it, so that a cleanup never changes the error being reported;
// a caller that must know whether a close succeeded (a written file) calls close() itself.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zqposix {

template <class Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() noexcept = default;
  // Takes over `value`, which may be the invalid value (then nothing is owned).
  explicit UniqueResource(Value value) noexcept : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  Value get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::kInvalid; }

  // Gives up ownership without closing.
  Value release() noexcept { return std::exchange(value_, Traits::kInvalid); }
  // Closes what is owned (keeping errno) and owns `value` instead.
  void reset(Value value = Traits::kInvalid) noexcept {
    const Value old = std::exchange(value_, value);
    if (old == Traits::kInvalid) return;
    const int savedErrno = errno;
    Traits::close(old);
    errno = savedErrno;
  }
  // Closes what is owned and says whether the close succeeded (errno tells why not).
  bool close() noexcept {
    const Value old = release();
    return old == Traits::kInvalid || Traits::close(old) == 0;
  }

 private:
  Value value_ = Traits::kInvalid;
};

struct DescriptorTraits {
  using Value = int;
  static constexpr int kInvalid = -1;
  static int close(int descriptor) noexcept { return ::close(descriptor); }
};

struct DirectoryTraits {
  using Value = DIR*;
  static constexpr DIR* kInvalid = nullptr;
  static int close(DIR* directory) noexcept { return ::closedir(directory); }
};

using UniqueFd = UniqueResource<DescriptorTraits>;
using UniqueDir = UniqueResource<DirectoryTraits>;

}  // namespace zqposix
