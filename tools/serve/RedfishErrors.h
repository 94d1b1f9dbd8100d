// Redfish error answers: the status and the body {"error": {"code", "message",
// "@Message.ExtendedInfo"}} with messages of the Base registry.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BaseMessages.h"
#include "RedfishMessage.h"

namespace zqserve {

struct RedfishError {
  RedfishError(int statusCode, std::vector<RedfishMessage> listed = {}, std::string words = "")
      : status(statusCode), messages(std::move(listed)), summary(std::move(words)) {}

  int status;
  std::vector<RedfishMessage> messages;
  // The error's own message in words (what the hardware said, say); empty: the first message's.
  std::string summary;
};

// Messages about one property of a request's body, which they name as RelatedProperties.
RedfishMessage propertyUnknown(const std::string& path);
RedfishMessage propertyMissing(const std::string& path);
RedfishMessage propertyValueTypeError(const nlohmann::json& value, const std::string& path);
RedfishMessage propertyValueNotInList(const nlohmann::json& value, const std::string& path);
RedfishMessage propertyValueFormatError(const nlohmann::json& value, const std::string& path);
RedfishMessage propertyNotWritable(const std::string& path);
RedfishMessage propertyValueConflict(const std::string& path, const std::string& other);
inline RedfishMessage malformedJson() { return base::malformedJSON(); }

// A message as a Message object (#Message.v1_1_1), as error answers and events carry it.
nlohmann::json messageObject(const RedfishMessage& message);
nlohmann::json errorBody(const RedfishError& error);
// A single-message error.
inline RedfishError failure(int status, RedfishMessage message) {
  return RedfishError{status, {std::move(message)}};
}

}  // namespace zqserve
