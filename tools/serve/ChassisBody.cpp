#include "ChassisBody.h"

namespace zqserve {

std::shared_ptr<const std::string> ChassisBody::of(const std::shared_ptr<const Reading>& reading) {
  std::lock_guard lock(mutex_);
  if (reading_ != reading) {
    body_ = std::make_shared<const std::string>(
        chassisResource(chassis_.id(), *reading, chassis_.lightColours(), identify_));
    reading_ = reading;
  }
  return body_;
}

}  // namespace zqserve
