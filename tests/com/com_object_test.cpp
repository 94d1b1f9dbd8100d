// The COM object model: counting, the interface-map walk, creation and destruction.
#include <gtest/gtest.h>

#include <stdexcept>

#include "com/ZQComObject.h"

namespace {

// Exercises reference counting, interface lookup and creation of COM objects with small classes
// defined here. Example offers two interfaces over one count and reports its end through
// destructions and countSeenByDestructor, which outlive the object. The tests create objects with
// a count of 0, take references by hand or through ZQComPtr, and let the last release destroy
// them. Tests that check destructions reset it first, since it is shared by the whole program.
constexpr IID IID_IFirst = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr IID IID_ISecond = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr IID IID_IUnlisted = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}};

struct IFirst : IUnknown {
  virtual int First() = 0;
};
struct ISecond : IUnknown {
  virtual int Second() = 0;
};

int destructions = 0;

class Example : public virtual CZQComObjectRootEx<CZQComMultiThreadModelNoCS>,
                public IFirst,
                public ISecond {
 public:
  ZQ_BEGIN_INTERFACE_MAP(Example)
  ZQ_INTERFACE_ENTRY(IFirst, IID_IFirst)
  ZQ_INTERFACE_ENTRY(ISecond, IID_ISecond)
  ZQ_END_INTERFACE_MAP()

  int First() override { return 1; }
  int Second() override { return 2; }
  virtual ~Example() {
    // Code running during destruction finds a count of 1, so taking and dropping a reference
    // never reaches 0 again.
    countSeenByDestructor = m_dwRef.load();
    internalAddRef();
    internalRelease();
    ++destructions;
  }
  // Static, because the test reads it after the object is gone.
  static inline ULONG countSeenByDestructor = 0;
};

using ExampleObject = CZQComObject<Example>;

TEST(ComObject, CountStartsAtZeroAndTheLastReleaseDestroys) {
  destructions = 0;
  ExampleObject* object = nullptr;
  ASSERT_EQ(ExampleObject::CreateInstance(&object), S_OK);
  IFirst* first = object;
  // A result of 1 shows that CreateInstance hands the object over without a reference.
  EXPECT_EQ(first->AddRef(), 1u);
  EXPECT_EQ(first->AddRef(), 2u);
  ISecond* second = object;
  EXPECT_EQ(second->Release(), 1u) << "both interfaces share one count";
  // This destroys the object, so the checks after it read only static data.
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(destructions, 1);
  EXPECT_EQ(Example::countSeenByDestructor, 1u);
}

TEST(ComObject, QueryInterfaceWalksTheMap) {
  ExampleObject* object = nullptr;
  ASSERT_EQ(ExampleObject::CreateInstance(&object), S_OK);
  IFirst* first = object;
  first->AddRef();

  void* out = reinterpret_cast<void*>(1);
  ASSERT_EQ(first->QueryInterface(IID_ISecond, &out), S_OK);
  auto* second = static_cast<ISecond*>(out);
  EXPECT_EQ(second->Second(), 2);
  // The two interfaces are separate base subobjects, hence different addresses.
  EXPECT_NE(static_cast<void*>(second), static_cast<void*>(first));

  void* unknown = nullptr;
  // Asked through the second interface on purpose: COM requires the same IUnknown pointer
  // whichever interface is queried.
  ASSERT_EQ(second->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<void*>(first)) << "IUnknown is the first row's pointer";

  // Starts non-null, so the null found below must have been written by the failing query.
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(first->QueryInterface(IID_IUnlisted, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(first->QueryInterface(IID_IFirst, nullptr), E_POINTER);

  // The count is 3 here: one taken by hand and one from each successful query. The failed queries
  // added none, so the last of three releases returns 0.
  static_cast<IUnknown*>(unknown)->Release();
  second->Release();
  EXPECT_EQ(first->Release(), 0u);
}

class Refusing : public virtual CZQComObjectRootEx<CZQComMultiThreadModelNoCS>, public IFirst {
 public:
  ZQ_BEGIN_INTERFACE_MAP(Refusing)
  ZQ_INTERFACE_ENTRY(IFirst, IID_IFirst)
  ZQ_END_INTERFACE_MAP()
  Refusing() { throw std::runtime_error("construction fails"); }
  int First() override { return 0; }
};

TEST(ComObject, AFailedConstructionGivesOutOfMemoryAndNull) {
  CZQComObject<Refusing>* object = reinterpret_cast<CZQComObject<Refusing>*>(1);
  EXPECT_EQ(CZQComObject<Refusing>::CreateInstance(&object), E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
}

// Function rows: a failure of a named row ends the walk, a blind row is tried for everything.
HRESULT refuse(void*, REFIID, void**, DWORD_PTR value) { return static_cast<HRESULT>(value); }
HRESULT produce(void* object, REFIID, void** out, DWORD_PTR) {
  auto* self = static_cast<Example*>(object);
  IFirst* first = self;
  // The caller owns the returned pointer, so the row's function takes the reference for it.
  first->AddRef();
  *out = first;
  return S_OK;
}

TEST(ComObject, FunctionRowsAndBlindRows) {
  ExampleObject* object = nullptr;
  ASSERT_EQ(ExampleObject::CreateInstance(&object), S_OK);
  IFirst* first = object;
  first->AddRef();
  Example* self = object;
  const ZQIntMapEntry entries[] = {
      {&IID_IFirst, &zqCastToInterface<Example, IFirst>, nullptr, 0, ZQIntMapKind::Direct},
      {nullptr, nullptr, refuse, static_cast<DWORD_PTR>(static_cast<uint32_t>(E_FAIL)),
       ZQIntMapKind::Function},
      {&IID_ISecond, nullptr, refuse, static_cast<DWORD_PTR>(static_cast<uint32_t>(E_ACCESSDENIED)),
       ZQIntMapKind::Function},
      {nullptr, nullptr, produce, 0, ZQIntMapKind::Function},
      {nullptr, nullptr, nullptr, 0, ZQIntMapKind::End},
  };
  void* out = nullptr;
  EXPECT_EQ(ZQInternalQueryInterface(self, entries, IID_ISecond, &out), E_ACCESSDENIED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ZQInternalQueryInterface(self, entries, IID_IUnlisted, &out), S_OK)
      << "the blind row produces it";
  EXPECT_EQ(out, static_cast<void*>(first));
  first->Release();
  EXPECT_EQ(first->Release(), 0u);
}

TEST(ComPtr, ReleasesWhatItHolds) {
  destructions = 0;
  ExampleObject* object = nullptr;
  ASSERT_EQ(ExampleObject::CreateInstance(&object), S_OK);
  {
    ZQComPtr<IFirst> held(object);
    ZQComPtr<IFirst> copy = held;
    EXPECT_EQ(copy->First(), 1);
    ZQComPtr<IFirst> moved = std::move(copy);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): a moved-from holder is empty
  }
  EXPECT_EQ(destructions, 1);
}

}  // namespace
