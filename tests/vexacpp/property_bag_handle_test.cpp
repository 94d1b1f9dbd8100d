// The throwing property bag handle: codes, elaboration lines and the index bound.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "BagSupport.h"
#include "vexacpp/HResultException.h"
#include "vexacpp/host/qvSysResults.h"
#include "vexacpp/propbag/PropertyBagHandle.h"
#include "zq/vul/exception.h"

#include <functional>
#include <optional>
#include <string>
#include <thread>

using vexacpp::PropertyBagHandle;

namespace {

// The code and elaboration of what `action` raises.
template <class Exception, class Action>
std::pair<HRESULT, nlohmann::json> raised(Action action) {
  try {
    action();
  } catch (const Exception& error) {
    // The what() text must itself be JSON. A plain message makes parse throw, and an exception of
    // another type is not caught here, so either one leaves the helper and fails the running test.
    return {error.code(), nlohmann::json::parse(error.what())};
  }
  // ADD_FAILURE records the failure without leaving the function, so the helper still has to
  // return a pair and the remaining cases still run.
  ADD_FAILURE() << "nothing raised";
  return {S_OK, {}};
}

// An action and the code that it raises with the handle's elaboration for `line`.
struct RaiseCase {
  const char* name;
  std::function<void()> action;
  HRESULT code;
  // The number expected under "line" in the elaboration. It is compared as a literal, so a change
  // to the number that the handle reports must be repeated here.
  int line;
};

template <size_t Count>
void expectEachRaises(const RaiseCase (&cases)[Count]) {
  for (const RaiseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [code, document] = raised<vexacpp::HResultException>(c.action);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(document, (nlohmann::json{{"file", "PropertyBagHandle"},
                                        {"line", c.line},
                                        {"component", "zqlyxVexaExpert"}}));
  }
}

TEST(PropertyBagHandle, RaisesWithTheAccessorsLine) {
  auto bag = zqtest::newBag();
  PropertyBagHandle handle(bag.get());
  handle.setUInt32(1, 5);
  const RaiseCase cases[] = {
      {"null bag", [] { PropertyBagHandle(nullptr); }, E_UNEXPECTED, 39},
      {"getInt32 of a UInt32", [&] { handle.getInt32(1); }, QV_E_WRONG_KIND, 305},
      {"getString of nothing", [&] { handle.getString(2); }, QV_E_NO_SUCH_TAG, 305},
      {"setInt32 over a UInt32", [&] { handle.setInt32(1, 3); }, QV_E_WRONG_KIND, 292},
      {"setUInt32At index 4095", [&] { handle.setUInt32At(0x107D000, 4095, 1); }, E_FAIL, 314},
      {"setStringAt index 5000", [&] { handle.setStringAt(0x107C000, 5000, "x"); }, E_FAIL, 314},
      {"getStringAt index 4095", [&] { handle.getStringAt(0x107C000, 4095); }, E_FAIL, 353},
      {"getUInt32At missing", [&] { handle.getUInt32At(0x107D000, 3); }, QV_E_NO_SUCH_TAG, 305},
  };
  expectEachRaises(cases);
  EXPECT_EQ(zqtest::allTags(bag.get()), (std::vector<ULONG>{1}))
      << "refused indexes never touch the bag";
}

TEST(PropertyBagHandle, IndexedAccessorsAddTheIndexToTheBase) {
  auto bag = zqtest::newBag();
  PropertyBagHandle handle(bag.get());
  // 4094 is the highest index accepted, since 4095 is refused in the test above. It lands on tag
  // 0x107DFFE, which the plain getter then reads directly.
  handle.setUInt32At(0x107D000, 4094, 7);
  handle.setStringAt(0x107C000, 0, "LED1");
  EXPECT_EQ(handle.getUInt32(0x107D000 + 4094), 7u);
  EXPECT_EQ(handle.getUInt32At(0x107D000, 4094), 7u);
  EXPECT_EQ(handle.getStringAt(0x107C000, 0), "LED1");
}

TEST(PropertyBagHandle, StringsCrossAsUtf8) {
  auto bag = zqtest::newBag();
  PropertyBagHandle handle(bag.get());
  handle.setString(1, "green");
  // Reading through the COM interface shows the UTF-16 text that the bag itself holds, which a
  // round trip through the handle could not prove. The caller owns the BSTR and frees it.
  BSTR wide = nullptr;
  bag->GetString(1, &wide);
  EXPECT_EQ(std::u16string(wide), u"green");
  SysFreeString(wide);
  // The escape \xBC ends before the n, which is no hex digit, so the bytes are C3 BC, the UTF-8
  // form of U+00FC.
  handle.setString(2, "Gr\xC3\xBCn");
  EXPECT_EQ(handle.getString(2), "Gr\xC3\xBCn");
  handle.setString(3, "");
  EXPECT_EQ(handle.getString(3), "");
  bag->SetString(4, nullptr);
  EXPECT_EQ(handle.getString(4), "") << "a null string reads as empty";
  // The byte FF occurs nowhere in valid UTF-8, so the conversion raises its own exception type,
  // not an HRESULT one.
  EXPECT_THROW(handle.setString(5, "\xFF"), zq::vul::exception::InvalidSequence);
}

// A bag of another type than this plug-in's, as a host may hand one in: the handle reads its
// strings through BSTRs, where it reads the plug-in's own bags directly.
class HostMadeBag final : public vexacpp::PropertyBagObject {};

TEST(PropertyBagHandle, StringsReadAlikeFromOwnAndHostMadeBags) {
  auto own = zqtest::newBag();
  ZQComPtr<IqvSysPropertyBag4> hostMade(new HostMadeBag());
  struct Case {
    const char* name;
    std::function<void(IqvSysPropertyBag4*)> prepare;
    std::string text;  // what a read gives when `code` is S_OK
    HRESULT code;
  };
  const Case cases[] = {
      {"ASCII", [](IqvSysPropertyBag4* bag) { bag->SetString(1, u"L0"); }, "L0", S_OK},
      {"beyond ASCII", [](IqvSysPropertyBag4* bag) { bag->SetString(1, u"Gr\u00FCn \u20AC"); },
       "Gr\xC3\xBCn \xE2\x82\xAC", S_OK},
      {"empty", [](IqvSysPropertyBag4* bag) { bag->SetString(1, u""); }, "", S_OK},
      {"null", [](IqvSysPropertyBag4* bag) { bag->SetString(1, nullptr); }, "", S_OK},
      {"missing", [](IqvSysPropertyBag4*) {}, "", QV_E_NO_SUCH_TAG},
      {"of another kind", [](IqvSysPropertyBag4* bag) { bag->SetUInt32(1, 7); }, "",
       QV_E_WRONG_KIND},
  };
  for (const Case& c : cases) {
    for (IqvSysPropertyBag4* bag : {own.get(), hostMade.get()}) {
      SCOPED_TRACE(std::string(c.name) + (bag == own.get() ? ", own bag" : ", host-made bag"));
      bag->RemoveAll();
      c.prepare(bag);
      const PropertyBagHandle handle(bag);
      if (c.code == S_OK) {
        EXPECT_EQ(handle.getString(1), c.text);
        EXPECT_EQ(handle.getStringAt(0, 1), c.text);
      } else {
        auto [code, document] = raised<vexacpp::HResultException>([&] { handle.getString(1); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(document["line"], 305);
      }
    }
  }
}

// A pass reads what the handle reads and raises what it raises, from either kind of bag.
TEST(PropertyBagHandle, PassReadsAndRaisesAsTheHandle) {
  auto own = zqtest::newBag();
  ZQComPtr<IqvSysPropertyBag4> hostMade(new HostMadeBag());
  for (IqvSysPropertyBag4* bag : {own.get(), hostMade.get()}) {
    SCOPED_TRACE(bag == own.get() ? "own bag" : "host-made bag");
    const PropertyBagHandle handle(bag);
    handle.setInt32(0x107B000, 2);
    handle.setStringAt(0x107C000, 0, "L0");
    handle.setStringAt(0x107C000, 1, "Gr\xC3\xBCn");
    handle.setUInt32At(0x107D000, 0, 2);
    handle.setUInt32At(0x107D000, 1, 1);
    {
      const PropertyBagHandle::Pass pass(handle);
      EXPECT_EQ(pass.getInt32(0x107B000), 2);
      EXPECT_EQ(pass.getStringAt(0x107C000, 0), "L0");
      EXPECT_EQ(pass.getStringAt(0x107C000, 1), "Gr\xC3\xBCn");
      EXPECT_EQ(pass.getString(0x107C001), "Gr\xC3\xBCn");
      EXPECT_EQ(pass.getUInt32At(0x107D000, 0), 2u);
      EXPECT_EQ(pass.getUInt32At(0x107D000, 1), 1u);
      const RaiseCase cases[] = {
          {"getInt32 of a UInt32", [&] { pass.getInt32(0x107D000); }, QV_E_WRONG_KIND, 305},
          {"getInt32 of nothing", [&] { pass.getInt32(1); }, QV_E_NO_SUCH_TAG, 305},
          {"getStringAt of a UInt32", [&] { pass.getStringAt(0x107D000, 0); }, QV_E_WRONG_KIND,
           305},
          {"getStringAt missing", [&] { pass.getStringAt(0x107C000, 2); }, QV_E_NO_SUCH_TAG, 305},
          {"getStringAt index 4095", [&] { pass.getStringAt(0x107C000, 4095); }, E_FAIL, 353},
          {"getUInt32At of a string", [&] { pass.getUInt32At(0x107C000, 0); }, QV_E_WRONG_KIND,
           305},
          {"getUInt32At missing", [&] { pass.getUInt32At(0x107D000, 2); }, QV_E_NO_SUCH_TAG, 305},
          {"getUInt32At index 4095", [&] { pass.getUInt32At(0x107D000, 4095); }, E_FAIL, 353},
      };
      expectEachRaises(cases);
    }
    // The pass has let the bag go: another thread can write it.
    std::thread writer([&] { handle.setUInt32At(0x107D000, 0, 0); });
    writer.join();
    EXPECT_EQ(handle.getUInt32At(0x107D000, 0), 0u);
  }
}

TEST(PropertyBagHandle, CloneIsIndependentAndUnmarked) {
  auto bag = zqtest::newBag();
  // The optional allows the handle to be destroyed before the end of the test, while the clone is
  // still in use.
  std::optional<PropertyBagHandle> handle(PropertyBagHandle(bag.get()));
  // This write marks tag 1 as modified in the source, so the empty modified set of the clone below
  // means something.
  handle->setInt32(1, 10);
  PropertyBagHandle copy = handle->clone();
  EXPECT_NE(copy.get(), handle->get());
  EXPECT_TRUE(zqtest::modifiedTags(copy.get()).empty());
  // The handle and the test's own pointer both let the source go, so the last read works only if
  // the clone keeps its values itself.
  handle.reset();
  bag.reset();
  EXPECT_EQ(copy.getInt32(1), 10) << "the clone lives on alone";
}

}  // namespace
