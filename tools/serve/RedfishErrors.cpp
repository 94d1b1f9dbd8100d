/*
 * Wraps the generated Base messages so that each names the property it concerns, and turns
 * messages and errors into JSON. The property functions quote the offending value where there is
 * one, then pass the message through about(). errorBody lists the messages through messageObject,
 * which can also be used by itself.
 */
#include "RedfishErrors.h"

namespace zqserve {

namespace {

// A value as a message quotes it: strings as they are, anything else as JSON, cut short.
std::string quoted(const nlohmann::json& value) {
  // The replace handler matters for text that is not valid UTF-8, on which dump would otherwise
  // throw.
  std::string text = value.is_string()
                         ? value.get<std::string>()
                         : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A text of 70 bytes comes out as its first 64 and three dots.
  return text.size() > 64 ? text.substr(0, 64) + "..." : text;
}

// "Oem/X" becomes "#/Oem/X"; paths are passed in without a leading slash.
RedfishMessage about(RedfishMessage message, const std::string& path) {
  message.property = "#/" + path;
  return message;
}

}  // namespace

RedfishMessage propertyUnknown(const std::string& path) {
  return about(base::propertyUnknown(path), path);
}
RedfishMessage propertyMissing(const std::string& path) {
  return about(base::propertyMissing(path), path);
}
RedfishMessage propertyValueTypeError(const nlohmann::json& value, const std::string& path) {
  return about(base::propertyValueTypeError(quoted(value), path), path);
}
RedfishMessage propertyValueNotInList(const nlohmann::json& value, const std::string& path) {
  return about(base::propertyValueNotInList(quoted(value), path), path);
}
RedfishMessage propertyValueFormatError(const nlohmann::json& value, const std::string& path) {
  return about(base::propertyValueFormatError(quoted(value), path), path);
}
RedfishMessage propertyNotWritable(const std::string& path) {
  return about(base::propertyNotWritable(path), path);
}
// The message is tied to `path`; `other` goes in as an argument and is not among the
// RelatedProperties.
RedfishMessage propertyValueConflict(const std::string& path, const std::string& other) {
  return about(base::propertyValueConflict(path, other), path);
}

nlohmann::json messageObject(const RedfishMessage& message) {
  nlohmann::json info = {{"@odata.type", "#Message.v1_1_1.Message"},
                         {"MessageId", message.id},
                         {"Message", message.message},
                         {"MessageArgs", message.arguments},
                         {"MessageSeverity", message.severity},
                         {"Resolution", message.resolution}};
  // Left out, rather than sent empty, for a message that concerns no property.
  if (!message.property.empty()) info["RelatedProperties"] = {message.property};
  return info;
}

nlohmann::json errorBody(const RedfishError& error) {
  // Starts as an array so that an error without messages gives [] and not null.
  nlohmann::json details = nlohmann::json::array();
  for (const RedfishMessage& message : error.messages) details.push_back(messageObject(message));
  // One message lends the error its own code and text. With none, or with two or more, the general
  // error stands at the top and the details hold the list. A summary, when there is one, replaces
  // the text but not the code.
  const bool single = error.messages.size() == 1;
  const RedfishMessage general = base::generalError();
  return {{"error",
           {{"code", single ? error.messages[0].id : general.id},
            {"message", !error.summary.empty() ? error.summary
                        : single               ? error.messages[0].message
                                               : general.message},
            {"@Message.ExtendedInfo", details}}}};
}

}  // namespace zqserve
