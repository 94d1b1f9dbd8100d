// Turns the chassis' user elements into the one item "UserElements".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
  // Always the one "UserElements" bag, with the values read from the hardware now. Readings equal
  // to those of the last bag built give that bag again, as a new one would hold the same tags and
  // values: the cache, the one caller, keeps it and hands out clones only, so nobody changes it.
  // Called under the cache's item lock, one at a time.
  void createPropertyBags(const std::vector<std::string>& itemNames,
                          std::vector<vexacpp::PropertyBagHandle>& bags) override;

  zqlyxdrvAccessor& accessor() { return accessor_; }

  static constexpr char kItemName[] = "UserElements";

 private:
  // A bag of these readings, built whole.
  vexacpp::PropertyBagHandle build(const std::vector<tElementReading>& lights,
                                   const std::vector<tElementReading>& switches) const;

  zqlyxdrvAccessor accessor_;
  // The last bag built and the values of the readings it was built from: the lights', then the
  // on/off elements'.
  std::optional<vexacpp::PropertyBagHandle> lastBag_;
  std::vector<int32_t> lastValues_;
  // The readings of the call in progress; lent through tLentReadings.
  std::vector<tElementReading> lightReadings_, switchReadings_;
  // The texts of every bag, made once and shared by all of them.
  const vexacpp::SharedText itemName_ =
      std::make_shared<const zq::vul::WideText>(zq::vul::Utf8ToWide(kItemName));
  const vexacpp::SharedText empty_ = std::make_shared<const zq::vul::WideText>();
};

}  // namespace zqlyxVexaExpert
