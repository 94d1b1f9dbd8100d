// A host for tests: loads the plug-in with dlopen, resolves its export by name and works only
// through the COM tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "MachineBuilder.h"
#include "PluginLibrary.h"
#include "Ref.h"
#include "TestSink.h"
#include "vexacpp/host/IqvSysExpert.h"
#include "vexacpp/host/qvSysResults.h"

namespace zqtest {

using hostsupport::Ref;

class PluginHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (library == nullptr) library = std::make_unique<hostsupport::PluginLibrary>(ZQ_PLUGIN_PATH);
    create = library->create();
  }

  // A new expert object; `initialize` runs Initialize on it.
  Ref<IqvSysExpert2> newExpert(bool initialize = true) {
    void* object = nullptr;
    EXPECT_EQ(create(&object), S_OK);
    Ref<IqvSysExpert2> expert;
    EXPECT_EQ(static_cast<IUnknown*>(object)->QueryInterface(
                  IID_IqvSysExpert2, reinterpret_cast<void**>(expert.put())),
              S_OK);
    static_cast<IUnknown*>(object)->Release();
    if (initialize) {
      EXPECT_EQ(expert->Initialize(), S_OK);
    }
    return expert;
  }

  static Ref<IqvSysPropertyBag4> bagOf(IqvSysExpert2* expert,
                                       const char16_t* item = u"UserElements") {
    Ref<IqvSysPropertyBag> bag;
    EXPECT_EQ(expert->GetPropertyBag(item, bag.put()), S_OK);
    Ref<IqvSysPropertyBag4> latest;
    if (bag.get() != nullptr) {
      EXPECT_EQ(bag->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put())),
                S_OK);
    }
    return latest;
  }

  static void TearDownTestSuite() {}

  static inline std::unique_ptr<hostsupport::PluginLibrary> library;
  static inline CreateZqlyxVexaExpertFunction create = nullptr;
};

}  // namespace zqtest
