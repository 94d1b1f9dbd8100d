/*
 * Builds the documents that describe the service, afresh on each call and without state. The list
 * kOwnJsonSchemas feeds both the JsonSchemas collection and its single files, so each id listed
 * there can be fetched. describedBy() works from an answer's body: its @odata.type becomes a
 * schema URL, on this service for its own types and at DMTF for the rest.
 */
#include "Metadata.h"

#include "SchemaFiles.h"

namespace zqserve {

namespace {

constexpr char kDmtfSchemas[] = "http://redfish.dmtf.org/schemas/v1/";
// The service's own JSON schemas, by the type namespace they define.
constexpr const char* kOwnJsonSchemas[] = {"ZqlyxChassis.v1_0_0"};

nlohmann::json link(const std::string& uri) { return {{"@odata.id", uri}}; }

bool ownNamespace(std::string_view name) { return name.rfind("Zqlyx", 0) == 0; }

}  // namespace

// Compares whole paths, with $metadata first swapped for the path its file is embedded under. The
// result points into the embedded table and is not the caller's to free.
const EmbeddedFile* findSchemaFile(std::string_view path) {
  if (path == kMetadataUri)
    path = "/redfish/v1/Schemas/metadata.xml";
  else if (path == "/redfish/v1/Schemas/metadata.xml")
    return nullptr;  // served as $metadata only
  for (size_t i = 0; i < schemas::kEmbeddedFileCount; ++i)
    if (schemas::kEmbeddedFiles[i].path == path) return &schemas::kEmbeddedFiles[i];
  return nullptr;
}

nlohmann::json versionsDocument() { return {{"v1", "/redfish/v1/"}}; }

nlohmann::json odataServiceDocument() {
  nlohmann::json value = nlohmann::json::array();
  auto singleton = [&](const char* name, const char* url) {
    value.push_back({{"name", name}, {"kind", "Singleton"}, {"url", url}});
  };
  singleton("Service", "/redfish/v1/");
  singleton("Chassis", "/redfish/v1/Chassis");
  singleton("SessionService", "/redfish/v1/SessionService");
  singleton("AccountService", "/redfish/v1/AccountService");
  singleton("EventService", "/redfish/v1/EventService");
  singleton("JsonSchemas", kJsonSchemasUri);
  return {{"@odata.context", kMetadataUri}, {"value", value}};
}

nlohmann::json jsonSchemaCollection() {
  nlohmann::json members = nlohmann::json::array();
  for (const char* id : kOwnJsonSchemas)
    members.push_back(link(std::string(kJsonSchemasUri) + "/" + id));
  return {{"@odata.id", kJsonSchemasUri},
          {"@odata.type", "#JsonSchemaFileCollection.JsonSchemaFileCollection"},
          {"Name", "JSON Schema File Collection"},
          {"Members", members},
          {"Members@odata.count", members.size()}};
}

nlohmann::json jsonSchemaFile(const std::string& id) {
  for (const char* own : kOwnJsonSchemas) {
    if (id != own) continue;
    // For "ZqlyxChassis.v1_0_0" the type is ZqlyxChassis, so Schema below reads
    // "#ZqlyxChassis.v1_0_0.ZqlyxChassis".
    const std::string type = id.substr(0, id.find('.'));
    return {
        {"@odata.id", std::string(kJsonSchemasUri) + "/" + id},
        {"@odata.type", "#JsonSchemaFile.v1_1_0.JsonSchemaFile"},
        {"Id", id},
        {"Name", type + " schema file"},
        {"Description", "The JSON schema of the service's own Oem objects"},
        {"Languages", {"en"}},
        {"Schema", "#" + id + "." + type},
        {"Location", {{{"Language", "en"}, {"Uri", std::string(kSchemaFilesUri) + id + ".json"}}}}};
  }
  // nullptr converts to a JSON null, which a caller can test for an unknown id.
  return nullptr;
}

std::string describedBy(const nlohmann::json& body) {
  if (!body.is_object() || !body.contains("@odata.type") || !body["@odata.type"].is_string())
    return "";
  // "#Chassis.v1_14_0.Chassis" -> "Chassis.v1_14_0"; "#ChassisCollection.ChassisCollection" ->
  // "ChassisCollection", whose schema is not versioned.
  std::string type = body["@odata.type"].get<std::string>();
  if (!type.empty() && type[0] == '#') type.erase(0, 1);
  const size_t last = type.rfind('.');
  // A type without a dot names no schema, so there is no link.
  if (last == std::string::npos) return "";
  std::string schema = type.substr(0, last);
  // Without a version only the first part is kept: "A.B.C" was cut to "A.B" above and becomes "A".
  // A name with no dot left stays whole, as npos takes it all.
  if (schema.find(".v") == std::string::npos) schema = schema.substr(0, schema.find('.'));
  const std::string where = ownNamespace(schema) ? kSchemaFilesUri : kDmtfSchemas;
  return "<" + where + schema + ".json>; rel=describedby";
}

}  // namespace zqserve
