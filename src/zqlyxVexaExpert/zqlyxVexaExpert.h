// The chassis-features expert: publishes the user elements as the item "UserElements", re-reads
// it with one notification to the host, and applies the light states that the host asks for.
#pragma once

#include "vexacpp/Expert.h"
#include "vexacpp/cache/PropertyBagCache.h"
#include "vexacpp/notify/NotificationHandler.h"
#include "vexacpp/tasks/TaskQueue.h"
#include "zqlyxVexaExpert/zqlyxPropertyBagFactory.h"

namespace zqlyxVexaExpert {

// {D8E5C4DB-2234-46ED-8E05-937949D66ED7}
inline constexpr GUID kExpertId = {
    0xD8E5C4DB, 0x2234, 0x46ED, {0x8E, 0x05, 0x93, 0x79, 0x49, 0xD6, 0x6E, 0xD7}};
inline constexpr ULONG kNotificationItemRefreshed = 3;

class zqlyxVexaExpert final : public vexacpp::Expert {
 public:
  // Opens the driver, starts the two workers; throws when either fails, undoing what was built.
  explicit zqlyxVexaExpert(vexacpp::NotificationHandler* hostNotificationHandler);
  ~zqlyxVexaExpert() override = default;

  GUID getId() override { return kExpertId; }
  std::string getName() override { return "ZQ Chassis Features"; }
  std::string getVersion() override { return "15.0"; }

  void getItemNames(std::vector<std::string>& names) override;
  void getPropertyBags(std::vector<ZQComPtr<IqvSysPropertyBag>>& bags) override;
  ZQComPtr<IqvSysPropertyBag> getPropertyBag(const std::string& itemName) override;
  ZQComPtr<IqvSysPropertyBag> refreshPropertyBag(const std::string& itemName,
                                                 std::span<const ULONG> tags, bool option) override;
  void execute() override;
  void queryText(const std::string& first, const std::string& second, ULONG selector,
                 std::string& text) override;
  void validateProperties(const std::string& itemName, const vexacpp::PropertyBagHandle& bag,
                          vexacpp::TagSet& accepted, std::string& message) override;
  void applyProperties(const std::string& itemName, const vexacpp::PropertyBagHandle& bag,
                       bool& flag, std::string& message) override;
  void runDiagnostic(const std::string& name, ULONG mode) override;
  void runDiagnosticWithReport(const std::string& name, ULONG mode, std::string& report) override;
  void getDiagnosticReport(const std::string& name, std::string& report) override;
  HRESULT translateException(std::string* message) override;

  // The HRESULT for a status code of a failure.
  static HRESULT hresultOfStatus(int32_t status);

 private:
  vexacpp::NotificationHandler* hostNotificationHandler_;
  zqlyxPropertyBagFactory factory_;
  vexacpp::AutoTaskQueue taskQueue_;
  vexacpp::AsyncNotificationHandler notifier_;
  vexacpp::PropertyBagCache cache_;
  vexacpp::PropertyBagCache* const cachePointer_;
  vexacpp::AsyncNotificationHandler* const notifierPointer_;
};

}  // namespace zqlyxVexaExpert
