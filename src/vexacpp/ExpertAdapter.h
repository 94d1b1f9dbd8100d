// The one class the host talks to: implements the host's expert interfaces on an expert of type
// T, converts texts and lists between the host's forms and the expert's, and turns every
// exception into an HRESULT, so that none crosses the COM boundary.
#pragma once

#include <memory>

#include "com/ZQComObject.h"
#include "vexacpp/Expert.h"
#include "vexacpp/ExceptionTranslator.h"
#include "vexacpp/HResultException.h"
#include "vexacpp/host/IqvSysExpert.h"
#include "vexacpp/host/qvSysResults.h"
#include "vexacpp/notify/NotificationHandler.h"
#include "vexacpp/propbag/Enumerators.h"
#include "zq/vul/utf.h"

namespace vexacpp {

template <class T>
class ExpertAdapter : public virtual CZQComObjectRootEx<CZQComMultiThreadModelNoCS>,
                      public IqvSysExpert2,
                      public IqvSysExpertPlugPlay,
                      public IqvSysExpertDiagnostic {
 public:
  // The first three entries are one inheritance chain and the last two are bases of their own,
  // each with its own IUnknown. QueryInterface answers from this map, so a new interface needs an
  // entry here as well as a base.
  ZQ_BEGIN_INTERFACE_MAP(ExpertAdapter)
  ZQ_INTERFACE_ENTRY(IqvSysExpertInfo, IID_IqvSysExpertInfo)
  ZQ_INTERFACE_ENTRY(IqvSysExpert, IID_IqvSysExpert)
  ZQ_INTERFACE_ENTRY(IqvSysExpert2, IID_IqvSysExpert2)
  ZQ_INTERFACE_ENTRY(IqvSysExpertPlugPlay, IID_IqvSysExpertPlugPlay)
  ZQ_INTERFACE_ENTRY(IqvSysExpertDiagnostic, IID_IqvSysExpertDiagnostic)
  ZQ_END_INTERFACE_MAP()

  ExpertAdapter() { notificationHandler_.setSender(static_cast<IqvSysExpertInfo*>(this)); }

  // IqvSysExpertInfo
  HRESULT STDMETHODCALLTYPE GetId(GUID* id) override {
    return guarded(nullptr, [&] {
      if (id == nullptr) return E_POINTER;
      *id = expert().getId();
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
    return textResult([&] { return expert().getName(); }, name);
  }
  HRESULT STDMETHODCALLTYPE GetVersion(BSTR* version) override {
    return textResult([&] { return expert().getVersion(); }, version);
  }
  HRESULT STDMETHODCALLTYPE GetPrefix(BSTR* prefix) override {
    return textResult([&] { return expert().getPrefix(); }, prefix);
  }

  // IqvSysExpert, IqvSysExpert2
  HRESULT STDMETHODCALLTYPE Initialize() override {
    return guarded(nullptr, [&] {
      // The new expert is complete before the old one is touched: if its constructor throws, the
      // old expert stays in service. For a moment both exist and share the handler.
      std::unique_ptr<T> fresh = std::make_unique<T>(&notificationHandler_);
      expert_ = std::move(fresh);  // the old expert, if any, is destroyed
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Shutdown() override {
    return guarded(nullptr, [&] {
      // The sink goes first, so that the expert is torn down with no sink left in the handler.
      notificationHandler_.clearSink();
      // Moving the expert out empties `expert_` before the destructor runs, so a call made during
      // the destruction finds no expert. Without one to destroy, Shutdown still succeeds.
      std::unique_ptr<T> old = std::move(expert_);
      old.reset();
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetPropertyBags(IqvSysPropertyBagCollection* collection) override {
    return guarded(nullptr, [&] {
      if (collection == nullptr) return E_POINTER;
      std::vector<ZQComPtr<IqvSysPropertyBag>> bags;
      expert().getPropertyBags(bags);
      for (const auto& bag : bags) collection->Add(bag.get());  // its result is not looked at
      // The local pointers release their bags on return; the collection keeps those it took a
      // reference to.
      return bags.empty() ? S_FALSE : S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetItemNames(IqvSysEnumStringList** names) override {
    return guarded(nullptr, [&] {
      if (names == nullptr) return E_POINTER;
      std::vector<std::string> items;
      expert().getItemNames(items);
      // With no items no enumerator is made, and `*names` is not written.
      if (items.empty()) return S_FALSE;
      auto list = std::make_unique<NameList>();
      list->reserve(zq::vul::NumericCast(items.size()));
      for (const std::string& item : items) {
        const zq::vul::WideText wide = zq::vul::Utf8ToWide(item);
        // The length is that of the converted text: an accented letter of two UTF-8 bytes counts
        // as one wide character.
        list->append(zq::vul::WideString(wide.c_str(), zq::vul::NumericCast(wide.size())));
      }
      *names = createNameEnumerator(list);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetPropertyBag(LPCWSTR itemName, IqvSysPropertyBag** bag) override {
    return guarded(nullptr, [&] {
      const std::string name = textArgument(itemName);
      if (bag == nullptr) return E_POINTER;
      *bag = nullptr;
      *bag = expert().getPropertyBag(name).detach();
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE RefreshPropertyBag(LPCWSTR itemName, ULONG tagCount, const ULONG* tags,
                                               BOOL option, IqvSysPropertyBag** bag) override {
    return guarded(nullptr, [&] {
      const std::string name = textArgument(itemName);
      if (tags == nullptr) return E_POINTER;
      const std::span<const ULONG> wanted(tags, tagCount);
      if (bag == nullptr) return E_POINTER;
      *bag = nullptr;
      ZQComPtr<IqvSysPropertyBag> result =
          expert().refreshPropertyBag(name, wanted, option != FALSE);
      size_t missing = 0;
      for (ULONG tag : wanted) missing += result->HasTag(tag) == S_OK ? 0 : 1;
      *bag = result.detach();
      if (missing == 0) return S_OK;
      return missing < wanted.size() ? S_FALSE : QV_E_NO_SUCH_TAG;
    });
  }

  HRESULT STDMETHODCALLTYPE Execute() override {
    return guarded(nullptr, [&] {
      expert().execute();
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE QueryText(LPCWSTR first, LPCWSTR second, ULONG selector, BOOL* found,
                                      BSTR* text) override {
    return guarded(nullptr, [&] {
      const std::string a = textArgument(first);
      const std::string b = textArgument(second);
      if (found == nullptr || text == nullptr) return E_POINTER;
      std::string answer;
      expert().queryText(a, b, selector, answer);
      *found = answer.empty() ? FALSE : TRUE;
      *text = newBstr(answer);
      return *text != nullptr ? S_OK : E_OUTOFMEMORY;
    });
  }

  HRESULT STDMETHODCALLTYPE ValidateProperties(LPCWSTR itemName, IqvSysPropertyBag* bag,
                                               IqvSysEnumPropertyTag** acceptedTags,
                                               BSTR* message) override {
    return guarded(message, [&] {
      const std::string name = textArgument(itemName);
      if (bag == nullptr) return E_POINTER;
      const PropertyBagHandle handle(latestInterfaceOf(bag));
      if (acceptedTags == nullptr) return E_POINTER;
      *acceptedTags = nullptr;
      auto accepted = std::make_unique<TagSet>();
      std::string text;
      expert().validateProperties(name, handle, *accepted, text);
      if (accepted->empty()) {
        if (message != nullptr) *message = newBstr(text);
        return S_FALSE;
      }
      *acceptedTags = createTagEnumerator(accepted);
      if (message == nullptr) return S_OK;
      *message = newBstr(text);
      if (*message != nullptr) return S_OK;
      // A failed call hands out nothing: a host does not release the out pointers of a failure.
      (*acceptedTags)->Release();
      *acceptedTags = nullptr;
      return E_OUTOFMEMORY;
    });
  }

  HRESULT STDMETHODCALLTYPE ApplyProperties(LPCWSTR itemName, IqvSysPropertyBag* bag,
                                            BOOL* flag) override {
    return ApplyPropertiesWithMessage(itemName, bag, flag, nullptr);
  }

  // IqvSysExpertPlugPlay
  HRESULT STDMETHODCALLTYPE SetSink(IqvSysExpertPlugPlaySink* sink) override {
    return guarded(nullptr, [&] {
      // Goes to the handler without asking for the expert, so it needs no Initialize.
      notificationHandler_.setSink(sink);
      return S_OK;
    });
  }

  // IqvSysExpertDiagnostic
  HRESULT STDMETHODCALLTYPE RunDiagnostic(LPCWSTR name, ULONG mode) override {
    return guarded(nullptr, [&] {
      expert().runDiagnostic(textArgument(name), mode);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE RunDiagnosticWithReport(LPCWSTR name, ULONG mode,
                                                    BSTR* report) override {
    return guarded(report, [&] {
      const std::string diagnostic = textArgument(name);
      std::string text;
      HRESULT result = S_OK;
      try {
        expert().runDiagnosticWithReport(diagnostic, mode, text);
      } catch (const HResultException& error) {
        if (error.code() != QV_E_DIAGNOSTIC_MODE_REFUSED || mode == 0) throw;
        result = retryInModeZero(diagnostic, text);
      } catch (long code) {
        if (static_cast<HRESULT>(code) != QV_E_DIAGNOSTIC_MODE_REFUSED || mode == 0) throw;
        result = retryInModeZero(diagnostic, text);
      }
      if (report != nullptr) *report = newBstr(text);
      return result;
    });
  }

  HRESULT STDMETHODCALLTYPE GetDiagnosticReport(LPCWSTR name, BSTR* report) override {
    return guarded(report, [&] {
      std::string text;
      expert().getDiagnosticReport(textArgument(name), text);
      // The report is optional, but the expert has been asked by now, so its failures reach the
      // host even when no text is wanted.
      if (report == nullptr) return S_OK;
      *report = newBstr(text);
      return *report != nullptr ? S_OK : E_OUTOFMEMORY;
    });
  }

  virtual ~ExpertAdapter() = default;

  virtual HRESULT STDMETHODCALLTYPE ApplyPropertiesWithMessage(LPCWSTR itemName,
                                                               IqvSysPropertyBag* bag, BOOL* flag,
                                                               BSTR* message) {
    return guarded(message, [&] {
      const std::string name = textArgument(itemName);
      const PropertyBagHandle handle(bag != nullptr ? latestInterfaceOf(bag)
                                                    : ZQComPtr<IqvSysPropertyBag4>());
      if (flag == nullptr) return E_POINTER;
      bool changed = false;
      std::string text;
      expert().applyProperties(name, handle, changed, text);
      *flag = changed ? TRUE : FALSE;
      if (message == nullptr) return S_OK;
      *message = newBstr(text);
      return *message != nullptr ? S_OK : E_OUTOFMEMORY;
    });
  }

 private:
  // The expert of the calls that forward to it; E_UNEXPECTED before Initialize and after Shutdown.
  T& expert() {
    if (!expert_) throw UnexpectedException("ExpertAdapter", __LINE__);
    return *expert_;
  }

  // Runs a method body; every exception becomes the translator's HRESULT.
  template <class Body>
  HRESULT guarded(BSTR* message, Body body) noexcept {
    // The bodies capture by reference, which holds because they run before this returns. Their
    // return type is deduced, so each `return` in a body must have the type HRESULT.
    try {
      return body();
    } catch (...) {
      // The expert pointer is null when `expert()` itself threw. Nothing may escape the
      // translator: under `noexcept` that would end the process.
      return translateCurrentException(expert_.get(), message);
    }
  }

  // The expert's text into a new BSTR; a failure in the expert or the conversion wins over
  // E_POINTER.
  template <class Text>
  HRESULT textResult(Text text, BSTR* out) {
    return guarded(nullptr, [&] {
      const std::string value = text();
      const zq::vul::WideText wide = zq::vul::Utf8ToWide(value);
      if (out == nullptr) return E_POINTER;
      *out = SysAllocString(wide.c_str());
      return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    });
  }

  HRESULT retryInModeZero(const std::string& diagnostic, std::string& text) {
    expert().runDiagnosticWithReport(diagnostic, 0, text);
    return QV_S_DIAGNOSTIC_FALLBACK;
  }

  // The result of QueryInterface is not looked at: a bag without this interface yields a null
  // pointer. The reference gained is released by the returned pointer.
  static ZQComPtr<IqvSysPropertyBag4> latestInterfaceOf(IqvSysPropertyBag* bag) {
    ZQComPtr<IqvSysPropertyBag4> latest;
    bag->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put()));
    return latest;
  }

  // A text argument of the host in UTF-8; E_POINTER for a null text.
  static std::string textArgument(LPCWSTR text) {
    if (text == nullptr) VEXACPP_THROW_HRESULT(E_POINTER);
    return zq::vul::WideToUtf8(text);
  }

  static BSTR newBstr(const std::string& text) {
    return SysAllocString(zq::vul::Utf8ToWide(text).c_str());
  }

  // Declared before `expert_` and therefore destroyed after it: the expert was given this
  // handler's address and may use it until its own destructor ends.
  SyncNotificationHandler notificationHandler_;
  std::unique_ptr<T> expert_;
};

}  // namespace vexacpp
