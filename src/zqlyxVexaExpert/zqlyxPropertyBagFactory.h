// Turns the chassis' user elements into the one item "UserElements".
#pragma once

#include <memory>

#include "vexacpp/PropertyBagFactory.h"
#include "vexacpp/propbag/CqvPropertyValue.h"
#include "zq/vul/utf.h"
#include "zqlyxVexaExpert/windows/zqlyxdrvAccessor.h"

namespace zqlyxVexaExpert {

class zqlyxPropertyBagFactory final : public vexacpp::PropertyBagFactory {
 public:
  zqlyxPropertyBagFactory() = default;  // opens the driver through the accessor
  ~zqlyxPropertyBagFactory() override = default;

  std::vector<std::string> getItemNames() override { return {kItemName}; }
  // Always the one "UserElements" bag, with the values read from the hardware now.
  std::vector<vexacpp::PropertyBagHandle> createPropertyBags(const std::vector<std::string>& itemNames) override;

  zqlyxdrvAccessor& accessor() { return accessor_; }

  static constexpr char kItemName[] = "UserElements";

 private:
  zqlyxdrvAccessor accessor_;
  // The texts of every bag, made once and shared by all of them.
  const vexacpp::SharedText itemName_ = std::make_shared<const zq::vul::WideText>(zq::vul::Utf8ToWide(kItemName));
  const vexacpp::SharedText empty_ = std::make_shared<const zq::vul::WideText>();
};

}  // namespace zqlyxVexaExpert
