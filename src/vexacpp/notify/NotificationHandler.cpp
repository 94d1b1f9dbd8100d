// Notification handlers.
#include "vexacpp/notify/NotificationHandler.h"

#include "vexacpp/propbag/Enumerators.h"
#include "zq/vul/numeric.h"
#include "zq/vul/utf.h"

namespace vexacpp {

void AsyncNotificationHandler::notify(ULONG kind, const std::vector<std::string>& itemNames) {
  if (itemNames.empty() || !target_->hasListener()) return;
  queue_->enqueue(
      TaskHolder(new FunctorTask<NotifyWorkItem>(NotifyWorkItem{target_, kind, itemNames})));
}

void SyncNotificationHandler::setSink(IqvSysExpertPlugPlaySink* sink) {
  // Declared before the guard and so destroyed after it: the old sink's reference is dropped once
  // the lock is free.
  ZQComPtr<IqvSysExpertPlugPlaySink> replaced;
  Gorsk::CzqAutoLock held(lock_);
  replaced = std::move(sink_);
  sink_ = ZQComPtr<IqvSysExpertPlugPlaySink>(sink);
  listening_.store(sink != nullptr, std::memory_order_release);
}

void SyncNotificationHandler::notify(ULONG kind, const std::vector<std::string>& itemNames) {
  Gorsk::CzqAutoLock held(lock_);
  const ZQComPtr<IqvSysExpertPlugPlaySink> sink = sink_;
  if (!sink) return;
  try {
    auto names = std::make_unique<NameList>();
    names->reserve(zq::vul::NumericCast(itemNames.size()));
    for (const std::string& name : itemNames) {
      const zq::vul::WideText wide = zq::vul::Utf8ToWide(name);
      names->append(zq::vul::WideString(wide.c_str(), zq::vul::NumericCast(wide.size())));
    }
    const auto enumerator = ZQComPtr<IqvSysEnumStringList>::attach(createNameEnumerator(names));
    sink->Notify(sender_, kind, enumerator.get());  // its result is not looked at
  } catch (long) {
  } catch (const std::exception&) {}
}

}  // namespace vexacpp
