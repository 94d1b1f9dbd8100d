// A host notification sink for tests: records every notification it receives.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "vexacpp/host/IqvSysExpert.h"
#include "zq/vul/utf.h"

namespace zqtest {

// The test owns the sink: Release only counts down and never deletes, so the object must outlive
// its last user. Notifications may arrive on other threads, hence the lock around the list.
class TestSink : public IqvSysExpertPlugPlaySink {
 public:
  struct Notification {
    // Kept without a reference of its own, so it serves for comparing identities, not for calls.
    IUnknown* sender;
    ULONG kind;
    std::vector<std::string> names;
    DWORD threadId;
  };

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IqvSysExpertPlugPlaySink)) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  HRESULT STDMETHODCALLTYPE Notify(IUnknown* sender, ULONG kind,
                                   IqvSysEnumStringList* itemNames) override {
    Notification notification{sender, kind, {}, GetCurrentThreadId()};
    BSTR name = nullptr;
    // Each name is handed over as a BSTR that is freed here once its UTF-8 copy is made.
    while (itemNames->Next(1, &name, nullptr) == S_OK) {
      notification.names.push_back(zq::vul::WideToUtf8(name, SysStringLen(name)));
      SysFreeString(name);
    }
    // Taken only now, so that the enumerator is never called under the lock.
    std::lock_guard lock(mutex);
    received.push_back(std::move(notification));
    return result;
  }

  // Returns a copy, which stays valid while further notifications arrive.
  std::vector<Notification> notifications() {
    std::lock_guard lock(mutex);
    return received;
  }

  std::atomic<ULONG> references{0};
  HRESULT result = S_OK;

 private:
  std::mutex mutex;
  std::vector<Notification> received;
};

}  // namespace zqtest
