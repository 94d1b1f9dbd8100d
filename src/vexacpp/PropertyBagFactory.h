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
  // Appends one bag per item made to `bags`, each naming its item under the item-name tag. The
  // cache passes a list of its own, empty, whose room it keeps from one refresh to the next.
  virtual void createPropertyBags(const std::vector<std::string>& itemNames,
                                  std::vector<PropertyBagHandle>& bags) = 0;
};

}  // namespace vexacpp
