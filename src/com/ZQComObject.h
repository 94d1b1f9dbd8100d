// The COM object model: reference counting, the interface-map walk and object creation.
//
// A COM class T derives from CZQComObjectRootEx<CZQComMultiThreadModelNoCS> (virtual) and from
// its interfaces, and declares its interface map with ZQ_BEGIN_INTERFACE_MAP. CZQComObject<T>
// supplies the IUnknown methods for every interface of T.
#pragma once

#include <atomic>
#include <cassert>
#include <new>
#include <utility>

#include "zqwinapi.h"

// Changes the count with interlocked (atomic) operations only; the root owns no lock.
struct CZQComMultiThreadModelNoCS {
  static ULONG increment(std::atomic<ULONG>& count) noexcept {
    return count.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  static ULONG decrement(std::atomic<ULONG>& count) noexcept {
    return count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  }
};

class CZQComObjectRootBase {
 protected:
  std::atomic<ULONG> m_dwRef{0};
};

template <class ThreadModel>
class CZQComObjectRootEx : public CZQComObjectRootBase {
 protected:
  ULONG internalAddRef() noexcept {
    assert(m_dwRef.load() != 0xFFFFFFFFu && "reference count overflow");
    return ThreadModel::increment(m_dwRef);
  }
  ULONG internalRelease() noexcept {
    assert(m_dwRef.load() != 0 && "release of an object without references");
    return ThreadModel::decrement(m_dwRef);
  }
};

// One row of an interface map.
enum class ZQIntMapKind { End, Direct, Function };
// A function row: asked to produce the interface; gets the row's value.
using ZQIntMapFunction = HRESULT (*)(void* object, REFIID iid, void** out, DWORD_PTR value);
// A direct row: yields the row's interface pointer from the start of the object.
using ZQInterfaceCast = IUnknown* (*)(void* object);

struct ZQIntMapEntry {
  const IID* iid;  // null: a blind row, tried for every identifier
  ZQInterfaceCast cast;
  ZQIntMapFunction function;
  DWORD_PTR value;
  ZQIntMapKind kind;
};

// Walks an interface map: E_POINTER for a null out pointer, the first row for IUnknown, the
// matching rows in order, E_NOINTERFACE (and null stored) at the end.
HRESULT ZQInternalQueryInterface(void* object, const ZQIntMapEntry* entries, REFIID iid,
                                 void** out);

template <class T, class Interface>
IUnknown* zqCastToInterface(void* object) {
  return static_cast<Interface*>(static_cast<T*>(object));
}

#define ZQ_BEGIN_INTERFACE_MAP(Class)                     \
 public:                                                  \
  using ZQInterfaceMapClass = Class;                      \
  static const ZQIntMapEntry* zqInterfaceMap() noexcept { \
    static constexpr ZQIntMapEntry kEntries[] = {
#define ZQ_INTERFACE_ENTRY(Interface, iidValue)                                 \
  {&(iidValue), &zqCastToInterface<ZQInterfaceMapClass, Interface>, nullptr, 0, \
   ZQIntMapKind::Direct},
#define ZQ_END_INTERFACE_MAP()                        \
  { nullptr, nullptr, nullptr, 0, ZQIntMapKind::End } \
  }                                                   \
  ;                                                   \
  return kEntries;                                    \
  }

template <class T>
class CZQComObject : public T {
 public:
  CZQComObject() = default;
  // Code that runs during destruction may AddRef and Release without starting a second one.
  virtual ~CZQComObject() { this->m_dwRef.store(1); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return ZQInternalQueryInterface(static_cast<T*>(this), T::zqInterfaceMap(), iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->internalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = this->internalRelease();
    if (count == 0) delete this;
    return count;
  }
  // Keeps the method table's last slot; nothing calls it.
  virtual ULONG zqReservedSlot() { return 0; }

  // A new object with count 0, which the caller takes the first reference of; E_OUTOFMEMORY and a
  // null out pointer when it cannot be allocated or its construction throws.
  static HRESULT CreateInstance(CZQComObject<T>** out) {
    assert(out != nullptr);
    try {
      *out = new CZQComObject<T>();
      return S_OK;
    } catch (...) {
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
  }
};

// A counted reference to a COM interface, released on destruction.
template <class Interface>
class ZQComPtr {
 public:
  ZQComPtr() noexcept = default;
  // Takes over a reference that the caller already holds.
  static ZQComPtr attach(Interface* pointer) noexcept {
    ZQComPtr result;
    result.pointer_ = pointer;
    return result;
  }
  // Takes a further reference.
  explicit ZQComPtr(Interface* pointer) noexcept : pointer_(pointer) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ZQComPtr(const ZQComPtr& other) noexcept : ZQComPtr(other.pointer_) {}
  ZQComPtr(ZQComPtr&& other) noexcept : pointer_(other.detach()) {}
  ZQComPtr& operator=(ZQComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ZQComPtr() { reset(); }

  void reset() noexcept {
    if (Interface* old = std::exchange(pointer_, nullptr)) old->Release();
  }
  Interface* detach() noexcept { return std::exchange(pointer_, nullptr); }
  Interface* get() const noexcept { return pointer_; }
  Interface* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }
  // For out arguments: releases what is held and hands out the slot.
  Interface** put() noexcept {
    reset();
    return &pointer_;
  }

 private:
  Interface* pointer_ = nullptr;
};
