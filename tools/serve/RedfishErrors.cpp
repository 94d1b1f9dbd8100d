#include "RedfishErrors.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace zqserve {

namespace {

constexpr char kRegistry[] = "Base.1.22.1.";

struct Entry {
  const char* text;  // %1, %2 stand for the arguments
  const char* severity;
  const char* resolution;
};

// The messages of the Base registry that this service answers with.
const std::map<std::string, Entry>& registry() {
  static const std::map<std::string, Entry> kEntries = {
      {"MalformedJSON",
       {"The request body submitted was malformed JSON and could not be parsed by the receiving "
        "service.",
        "Critical", "Ensure that the request body is valid JSON and resubmit the request."}},
      {"PropertyUnknown",
       {"The property %1 is not in the list of valid properties for the resource.", "Warning",
        "Remove the unknown property from the request body and resubmit the request if the "
        "operation failed."}},
      {"PropertyValueTypeError",
       {"The value '%1' for the property %2 is not a type that the property can accept.", "Warning",
        "Correct the value for the property in the request body and resubmit the request if the "
        "operation failed."}},
      {"PropertyValueNotInList",
       {"The value '%1' for the property %2 is not in the list of acceptable values.", "Warning",
        "Choose a value from the enumeration list that the implementation can support and resubmit "
        "the request if the operation failed."}},
      {"PropertyNotWritable",
       {"The property %1 is a read-only property and cannot be assigned a value.", "Warning",
        "Remove the property from the request body and resubmit the request if the operation "
        "failed."}},
      {"PropertyValueConflict",
       {"The property '%1' could not be written because its value would conflict with the value of "
        "the '%2' property.",
        "Warning", "No resolution is required."}},
      {"PayloadTooLarge",
       {"The supplied payload exceeds the maximum size supported by the service.", "Critical",
        "Check that the supplied payload is correct and supported by this service."}},
      {"ResourceMissingAtURI",
       {"The resource at the URI '%1' was not found.", "Critical",
        "Place a valid resource at the URI or correct the URI and resubmit the request."}},
      {"OperationNotAllowed",
       {"The HTTP method is not allowed on this resource.", "Critical", "None."}},
      {"NoValidSession",
       {"There is no valid session established with the implementation.", "Critical",
        "Establish a session before attempting any operations."}},
      {"InsufficientPrivilege",
       {"There are insufficient privileges for the account or credentials associated with the "
        "current session to perform the requested operation.",
        "Critical",
        "Either abandon the operation or change the associated access rights and resubmit the "
        "request if the operation failed."}},
      {"PreconditionFailed",
       {"The ETag supplied did not match the ETag required to change this resource.", "Critical",
        "Try the operation again using the appropriate ETag."}},
      {"SessionLimitExceeded",
       {"The session establishment failed due to the number of simultaneous sessions exceeding the "
        "limit of the implementation.",
        "Critical",
        "Reduce the number of other sessions before trying to establish the session or increase "
        "the limit of simultaneous sessions, if supported."}},
      {"PropertyMissing",
       {"The property %1 is a required property and must be included in the request.", "Warning",
        "Ensure that the property is in the request body and has a valid value and resubmit the "
        "request if the operation failed."}},
      {"ServiceTemporarilyUnavailable",
       {"The service is temporarily unavailable.  Retry in %1 seconds.", "Critical",
        "Wait for the indicated retry duration and retry the operation."}},
      {"InternalError",
       {"The request failed due to an internal service error.  The service is still operational.",
        "Critical",
        "Resubmit the request.  If the problem persists, consider resetting the service."}},
      {"GeneralError",
       {"A general error has occurred.  See Resolution for information on how to resolve the "
        "error, or @Message.ExtendedInfo if Resolution is not provided.",
        "Critical", "None."}},
  };
  return kEntries;
}

std::string filled(std::string text, const std::vector<std::string>& arguments) {
  for (size_t i = arguments.size(); i > 0; --i) {
    char mark[24];
    std::snprintf(mark, sizeof mark, "%%%zu", i);
    for (size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + arguments[i - 1].size()))
      text.replace(at, std::strlen(mark), arguments[i - 1]);
  }
  return text;
}

// A value as a message quotes it: strings as they are, anything else as JSON, cut short.
std::string quoted(const nlohmann::json& value) {
  std::string text = value.is_string()
                         ? value.get<std::string>()
                         : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text.size() > 64 ? text.substr(0, 64) + "..." : text;
}

RedfishMessage about(const char* id, std::vector<std::string> arguments, const std::string& path) {
  return RedfishMessage{id, std::move(arguments), "#/" + path};
}

}  // namespace

RedfishMessage malformedJson() { return RedfishMessage{"MalformedJSON", {}, ""}; }
RedfishMessage propertyUnknown(const std::string& path) {
  return about("PropertyUnknown", {path}, path);
}
RedfishMessage propertyValueTypeError(const nlohmann::json& value, const std::string& path) {
  return about("PropertyValueTypeError", {quoted(value), path}, path);
}
RedfishMessage propertyValueNotInList(const nlohmann::json& value, const std::string& path) {
  return about("PropertyValueNotInList", {quoted(value), path}, path);
}
RedfishMessage propertyNotWritable(const std::string& path) {
  return about("PropertyNotWritable", {path}, path);
}
RedfishMessage propertyValueConflict(const std::string& path, const std::string& other) {
  return about("PropertyValueConflict", {path, other}, path);
}

nlohmann::json errorBody(const RedfishError& error) {
  nlohmann::json details = nlohmann::json::array();
  for (const RedfishMessage& message : error.messages) {
    const Entry& entry = registry().at(message.id);
    nlohmann::json info = {{"@odata.type", "#Message.v1_1_1.Message"},
                           {"MessageId", kRegistry + message.id},
                           {"Message", filled(entry.text, message.arguments)},
                           {"MessageArgs", message.arguments},
                           {"MessageSeverity", entry.severity},
                           {"Resolution", entry.resolution}};
    if (!message.property.empty()) info["RelatedProperties"] = {message.property};
    details.push_back(std::move(info));
  }
  const bool single = error.messages.size() == 1;
  return {{"error",
           {{"code",
             single ? kRegistry + error.messages[0].id : std::string(kRegistry) + "GeneralError"},
            {"message", single ? details[0]["Message"].get<std::string>()
                               : filled(registry().at("GeneralError").text, {})},
            {"@Message.ExtendedInfo", details}}}};
}

RedfishError failure(int status, const std::string& messageId, std::vector<std::string> arguments) {
  return RedfishError{status, {RedfishMessage{messageId, std::move(arguments), ""}}};
}

}  // namespace zqserve
