// Expert core: identity, queries from the cache, the re-read with its notification, the refused
// operations and the translation of status codes.
#include "zqlyxVexaExpert/zqlyxVexaExpert.h"

#include "errors/Exception.h"
#include "vexacpp/HResultException.h"
#include "vexacpp/host/qvSysResults.h"

namespace zqlyxVexaExpert {
namespace {

constexpr char kWorkerName[] = "zqlyxVexaExpert::Worker";
constexpr char kSource[] = "zqlyxVexaExpert";

ZQComPtr<IqvSysPropertyBag> counted(const vexacpp::PropertyBagHandle& handle) {
  return ZQComPtr<IqvSysPropertyBag>(handle.get());
}

// Raises the refusal of an operation this expert does not provide, naming this source.
#define REFUSE() throw vexacpp::NotImplException(kSource, __LINE__)

}  // namespace

// Members are built in the order the class declares them, not as listed here: the factory and the
// task queue exist before the cache and the notifier take their addresses, and they are destroyed
// after them.
zqlyxVexaExpert::zqlyxVexaExpert(vexacpp::NotificationHandler* hostNotificationHandler)
    : hostNotificationHandler_(hostNotificationHandler),
      taskQueue_(std::make_unique<vexacpp::ThreadedTaskQueue<2>>(kWorkerName)),
      notifier_(hostNotificationHandler_, &taskQueue_),
      cache_(&factory_),
      cachePointer_(&cache_),
      notifierPointer_(&notifier_) {}

void zqlyxVexaExpert::getItemNames(std::vector<std::string>& names) {
  cachePointer_->refresh();
  cachePointer_->getItemNames(names);
}

void zqlyxVexaExpert::getPropertyBags(std::vector<ZQComPtr<IqvSysPropertyBag>>& bags) {
  cachePointer_->refresh();
  for (const vexacpp::PropertyBagHandle& bag : cachePointer_->getAllPropertyBags())
    bags.push_back(counted(bag));
}

ZQComPtr<IqvSysPropertyBag> zqlyxVexaExpert::getPropertyBag(const std::string& itemName) {
  cachePointer_->refresh();
  return counted(cachePointer_->getPropertyBag(itemName));
}

ZQComPtr<IqvSysPropertyBag> zqlyxVexaExpert::refreshPropertyBag(const std::string& itemName,
                                                                std::span<const ULONG>, bool) {
  ZQComPtr<IqvSysPropertyBag> bag = counted(cachePointer_->reload(itemName));
  notifierPointer_->notify(kNotificationItemRefreshed, itemName);
  return bag;
}

void zqlyxVexaExpert::execute() { REFUSE(); }
void zqlyxVexaExpert::queryText(const std::string&, const std::string&, ULONG, std::string&) {
  REFUSE();
}
void zqlyxVexaExpert::runDiagnostic(const std::string&, ULONG) { REFUSE(); }
void zqlyxVexaExpert::runDiagnosticWithReport(const std::string&, ULONG, std::string&) { REFUSE(); }
void zqlyxVexaExpert::getDiagnosticReport(const std::string&, std::string&) { REFUSE(); }

HRESULT zqlyxVexaExpert::hresultOfStatus(int32_t status) {
  switch (status) {
    case 0:
      return S_OK;
    case nZQXALT000::kStatusOutOfMemory:
      return E_OUTOFMEMORY;
    case nZQXALT000::kStatusNotSupported:
      return E_NOTIMPL;
    case nZQXALT000::kStatusNotFound:
      return QV_E_ITEM_NOT_EXIST;
    case nZQXALT000::kStatusAccessDenied:
    case nZQXALT000::kStatusNotReady:
    case nZQXALT000::kStatusDeviceRemoved:
      return QV_E_0x80040383;
    case -52027:
      return QV_E_0x80040382;
    default:
      return E_FAIL;
  }
}

// Call it only from within a catch handler: the bare throw raises the current exception again to
// find its type, and without one it terminates the program. Exceptions not derived from
// ExceptionBase pass through to the caller, and the message argument is left unwritten.
HRESULT zqlyxVexaExpert::translateException(std::string*) {
  try {
    throw;
  } catch (const zqerr::ExceptionBase& error) {
    return hresultOfStatus(error.code());
  }
}

}  // namespace zqlyxVexaExpert
