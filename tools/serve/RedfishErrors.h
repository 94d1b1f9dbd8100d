// Redfish error answers: the status and the body {"error": {"code", "message",
// "@Message.ExtendedInfo"}} with messages of the Base registry.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zqserve {

// One message of the Base registry with its arguments filled in.
struct RedfishMessage {
  std::string id;  // the registry's key, such as "PropertyUnknown"
  std::vector<std::string> arguments;
  std::string property;  // the property it concerns, as a JSON pointer ("#/Oem/..."), or empty
};

struct RedfishError {
  int status;
  std::vector<RedfishMessage> messages;
};

RedfishMessage malformedJson();
RedfishMessage propertyUnknown(const std::string& path);
RedfishMessage propertyValueTypeError(const nlohmann::json& value, const std::string& path);
RedfishMessage propertyValueNotInList(const nlohmann::json& value, const std::string& path);
RedfishMessage propertyNotWritable(const std::string& path);
RedfishMessage propertyValueConflict(const std::string& path, const std::string& other);

nlohmann::json errorBody(const RedfishError& error);
// A single-message error.
RedfishError failure(int status, const std::string& messageId,
                     std::vector<std::string> arguments = {});

}  // namespace zqserve
