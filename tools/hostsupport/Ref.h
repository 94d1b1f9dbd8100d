// An interface pointer that a host holds one reference on, as the tool, the host-level tests and
// the benchmarks hold the plug-in's objects.
#pragma once

#include <utility>

namespace hostsupport {

template <class Interface>
class Ref {
 public:
  Ref() = default;
  // Takes over the reference that `taken` came with.
  explicit Ref(Interface* taken) : pointer_(taken) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
  }
  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  // The place for an out pointer; a reference held before is released first, so that a holder
  // filled twice leaks nothing.
  Interface** put() {
    reset();
    return &pointer_;
  }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace hostsupport
