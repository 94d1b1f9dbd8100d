// What the property bag cache asks the expert for: the names of its items and fresh bags.
#pragma once

#include <string>
#include <vector>

#include "vexacpp/propbag/PropertyBagHandle.h"

namespace vexacpp {

class PropertyBagFactory {
 public:
  virtual ~PropertyBagFactory() = default;
  virtual std::vector<std::string> getItemNames() = 0;
  // One bag per item made, each naming its item under the item-name tag.
  virtual std::vector<PropertyBagHandle> createPropertyBags(const std::vector<std::string>& itemNames) = 0;
};

}  // namespace vexacpp
