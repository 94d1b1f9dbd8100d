// The plug-in's export and its expert object, as a host meets them.
#include <thread>

#include "HostFixture.h"

using namespace zqtest;

namespace {

using ExpertObject = PluginHost;

TEST_F(ExpertObject, ExportRefusesANullOutPointer) { EXPECT_EQ(create(nullptr), E_POINTER); }

// COM identity: asking for IUnknown through any of the object's interfaces must give the same
// address, while the plug-and-play and diagnostic interfaces have addresses of their own.
TEST_F(ExpertObject, AnswersItsFiveInterfacesWithThreePointers) {
  loadMachine(machineOf({chassisDevice({light("A")})}));
  void* object = nullptr;
  ASSERT_EQ(create(&object), S_OK);
  auto* unknown = static_cast<IUnknown*>(object);
  auto ask = [&](IUnknown* from, const IID& iid) {
    // Starts as a non-null value that is no object, so that a call that wrote nothing could not
    // pass for an answer. The reference gained is given back at once: the returned address serves
    // for comparison, and the creation reference keeps the object alive.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(from->QueryInterface(iid, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    return out;
  };
  void* primary = ask(unknown, IID_IUnknown);
  EXPECT_EQ(primary, object);
  EXPECT_EQ(ask(unknown, IID_IqvSysExpertInfo), primary);
  EXPECT_EQ(ask(unknown, IID_IqvSysExpert), primary);
  EXPECT_EQ(ask(unknown, IID_IqvSysExpert2), primary);
  void* plugPlay = ask(unknown, IID_IqvSysExpertPlugPlay);
  void* diagnostic = ask(unknown, IID_IqvSysExpertDiagnostic);
  EXPECT_NE(plugPlay, primary);
  EXPECT_NE(diagnostic, primary);
  EXPECT_NE(plugPlay, diagnostic);
  EXPECT_EQ(ask(static_cast<IUnknown*>(plugPlay), IID_IUnknown), primary);
  EXPECT_EQ(ask(static_cast<IUnknown*>(diagnostic), IID_IUnknown), primary);
  // Non-null beforehand, so the check below proves that a refused query clears its out pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(unknown->QueryInterface(IID_IqvSysPropertyBag, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // One count behind all pointers.
  EXPECT_EQ(static_cast<IUnknown*>(diagnostic)->AddRef(), 2u);
  EXPECT_EQ(unknown->Release(), 1u);
  // This gives back the creation reference; a count of 0 means that the object is gone, and with
  // it the pointers compared above.
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_TRUE(requests().empty()) << "creating and releasing touches no driver";
  EXPECT_EQ(machineReport()["openHandles"], 0);
}

TEST_F(ExpertObject, IdentityNeedsTheExpert) {
  loadMachine(machineOf({chassisDevice({light("A")})}));
  auto expert = newExpert(false);
  GUID id{};
  EXPECT_EQ(expert->GetId(&id), E_UNEXPECTED) << "before Initialize";
  ASSERT_EQ(expert->Initialize(), S_OK);
  EXPECT_EQ(expert->GetId(nullptr), E_POINTER);
  ASSERT_EQ(expert->GetId(&id), S_OK);
  const GUID expected = {
      0xD8E5C4DB, 0x2234, 0x46ED, {0x8E, 0x05, 0x93, 0x79, 0x49, 0xD6, 0x6E, 0xD7}};
  EXPECT_TRUE(IsEqualGUID(id, expected));
  // A pointer to member lets one loop run the three text getters, each with a valid out pointer
  // and with a null one.
  struct Case {
    HRESULT (STDMETHODCALLTYPE IqvSysExpertInfo::*method)(BSTR*);
    const char16_t* text;
  };
  for (const Case& c : {Case{&IqvSysExpertInfo::GetName, u"ZQ Chassis Features"},
                        Case{&IqvSysExpertInfo::GetVersion, u"15.0"},
                        Case{&IqvSysExpertInfo::GetPrefix, u"zqlyx"}}) {
    BSTR text = nullptr;
    EXPECT_EQ((expert.get()->*c.method)(&text), S_OK);
    EXPECT_EQ(std::u16string(text), c.text);
    SysFreeString(text);
    EXPECT_EQ((expert.get()->*c.method)(nullptr), E_POINTER);
  }
  Ref<IqvSysEnumStringList> names;
  ASSERT_EQ(expert->GetItemNames(names.put()), S_OK);
  BSTR name = nullptr;
  ASSERT_EQ(names->Next(1, &name, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"UserElements");
  SysFreeString(name);
  EXPECT_EQ(expert->GetItemNames(nullptr), E_POINTER);
}

TEST_F(ExpertObject, InitializeAndShutdownCycles) {
  loadMachine(machineOf({chassisDevice({light("A")})}));
  auto expert = newExpert();
  ASSERT_EQ(expert->Initialize(), S_OK) << "a second Initialize replaces the first expert";
  auto report = machineReport();
  int workers = 0;
  // Counted after two Initialize calls: workers or handles left over from the first expert would
  // raise the numbers below.
  for (const auto& name : report["threadNames"]) workers += name == "zqlyxVexaExpert::Worker";
  EXPECT_EQ(workers, 2);
  EXPECT_EQ(report["openHandles"], 2);
  EXPECT_EQ(expert->Shutdown(), S_OK);
  // A second Shutdown finds nothing left to stop and still succeeds.
  EXPECT_EQ(expert->Shutdown(), S_OK);
  report = machineReport();
  EXPECT_EQ(report["openHandles"], 0);
  EXPECT_TRUE(report["threadNames"].empty());
  // The object can be initialized again after Shutdown. This time no Shutdown follows, so the last
  // Release has to end the workers and close the handles.
  ASSERT_EQ(expert->Initialize(), S_OK);
  expert.reset();  // the last Release destroys the expert with it
  report = machineReport();
  EXPECT_EQ(report["openHandles"], 0);
  EXPECT_TRUE(report["threadNames"].empty());
}

TEST_F(ExpertObject, NullTextsAndCallsWithoutAnExpert) {
  loadMachine(machineOf({chassisDevice({light("A")})}));
  auto expert = newExpert(false);
  Ref<IqvSysPropertyBag> bag;
  EXPECT_EQ(expert->GetPropertyBag(u"UserElements", bag.put()), E_UNEXPECTED)
      << "before Initialize";
  EXPECT_EQ(expert->Execute(), E_UNEXPECTED);
  ASSERT_EQ(expert->Initialize(), S_OK);
  // With an expert in place the null text is what gets refused; without one the answer is
  // E_UNEXPECTED, as before Initialize and after Shutdown.
  EXPECT_EQ(expert->GetPropertyBag(nullptr, bag.put()), E_POINTER);
  const ULONG tag = 0x107B000;
  EXPECT_EQ(expert->RefreshPropertyBag(nullptr, 1, &tag, FALSE, bag.put()), E_POINTER);
  BOOL flag = FALSE;
  // Both the item and the bag are null. E_POINTER shows that the item is looked at first, since a
  // null bag with a valid item answers E_UNEXPECTED.
  EXPECT_EQ(expert->ApplyProperties(nullptr, nullptr, &flag), E_POINTER);
  ASSERT_EQ(expert->Shutdown(), S_OK);
  EXPECT_EQ(expert->GetPropertyBag(u"UserElements", bag.put()), E_UNEXPECTED) << "after Shutdown";
  EXPECT_EQ(bag.get(), nullptr);
}

TEST_F(ExpertObject, RefusedOperations) {
  loadMachine(machineOf({chassisDevice({light("A")})}));
  auto expert = newExpert();
  // Needs the initialized expert: before Initialize the same call answers E_UNEXPECTED.
  EXPECT_EQ(expert->Execute(), E_NOTIMPL);
  BOOL found = 7;
  BSTR text = nullptr;
  EXPECT_EQ(expert->QueryText(u"a", u"b", 1, &found, &text), E_NOTIMPL);
  // The null out pointer is refused before the operation is found not to be implemented.
  EXPECT_EQ(expert->QueryText(u"a", u"b", 1, nullptr, &text), E_POINTER);
  Ref<IqvSysExpertDiagnostic> diagnostic;
  ASSERT_EQ(expert->QueryInterface(IID_IqvSysExpertDiagnostic,
                                   reinterpret_cast<void**>(diagnostic.put())),
            S_OK);
  EXPECT_EQ(diagnostic->RunDiagnostic(u"d", 3), E_NOTIMPL);
  // A marker value that is neither null nor a real string, so that an untouched out pointer can be
  // told from a cleared one. It must not be freed.
  BSTR report = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(diagnostic->RunDiagnosticWithReport(u"d", 3, &report), E_NOTIMPL);
  EXPECT_EQ(report, reinterpret_cast<BSTR>(1))
      << "an exception the expert does not map leaves the report alone";
  // Unlike QueryText, this call does not answer E_POINTER for its null out pointer.
  EXPECT_EQ(diagnostic->GetDiagnosticReport(u"d", nullptr), E_NOTIMPL);
}

}  // namespace
