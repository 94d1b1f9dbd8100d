// The chassis resource serialised once per reading: every GET within the freshness bound gets the
// same reading, and so shares one body (and its ETag) instead of building and serialising its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Chassis.h"
#include "Resources.h"

namespace zqserve {

class ChassisBody {
 public:
  ChassisBody(const Chassis& chassis, IdentifyLight identify)
      : chassis_(chassis), identify_(std::move(identify)) {}

  // The body of `reading`; one caller builds it while the others of the same reading wait.
  std::shared_ptr<const std::string> of(const std::shared_ptr<const Reading>& reading);

 private:
  const Chassis& chassis_;
  const IdentifyLight identify_;
  std::mutex mutex_;
  std::shared_ptr<const Reading> reading_;  // of the kept body
  std::shared_ptr<const std::string> body_;
};

}  // namespace zqserve
