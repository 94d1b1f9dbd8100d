// The expert as the framework sees it: identity, queries, writes and the refused operations,
// with UTF-8 texts, standard containers and exceptions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "com/ZQComObject.h"
#include "vexacpp/host/IqvSysPropertyBag.h"
#include "vexacpp/propbag/PropertyBagHandle.h"
#include "vexacpp/propbag/TagSet.h"

namespace vexacpp {

class ExpertInfo {
 public:
  virtual GUID getId() = 0;
  virtual std::string getName() = 0;
  virtual std::string getVersion() = 0;
  virtual std::string getPrefix() = 0;
  virtual ~ExpertInfo() = default;
};

class Expert : public ExpertInfo {
 public:
  std::string getPrefix() override { return "zqlyx"; }

  virtual void getItemNames(std::vector<std::string>& names) = 0;
  virtual void getPropertyBags(std::vector<ZQComPtr<IqvSysPropertyBag>>& bags) = 0;
  virtual ZQComPtr<IqvSysPropertyBag> getPropertyBag(const std::string& itemName) = 0;
  virtual ZQComPtr<IqvSysPropertyBag> refreshPropertyBag(const std::string& itemName,
                                                         std::span<const ULONG> tags,
                                                         bool option) = 0;
  virtual void execute() = 0;
  virtual void queryText(const std::string& first, const std::string& second, ULONG selector,
                         std::string& text) = 0;
  virtual void validateProperties(const std::string& itemName, const PropertyBagHandle& bag,
                                  TagSet& accepted, std::string& message) = 0;
  virtual void applyProperties(const std::string& itemName, const PropertyBagHandle& bag,
                               bool& flag, std::string& message) = 0;
  virtual void runDiagnostic(const std::string& name, ULONG mode) = 0;
  virtual void runDiagnosticWithReport(const std::string& name, ULONG mode,
                                       std::string& report) = 0;
  virtual void getDiagnosticReport(const std::string& name, std::string& report) = 0;
  // Called while an exception is current: maps the exceptions this expert knows to an HRESULT
  // and lets every other one propagate. This base maps nothing.
  virtual HRESULT translateException(std::string* /*message*/) { throw; }
};

}  // namespace vexacpp
