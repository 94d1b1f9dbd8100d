// What describes the service rather than the chassis: /redfish (the versions), the OData service
// document, $metadata, the service's own schemas (CSDL and JSON schema of its Oem objects) and
// the JsonSchemas collection that lists them, and the Link header that names each answer's schema.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "PageFiles.h"

namespace zqserve {

inline constexpr char kVersionsUri[] = "/redfish";
inline constexpr char kOdataUri[] = "/redfish/v1/odata";
inline constexpr char kMetadataUri[] = "/redfish/v1/$metadata";
inline constexpr char kSchemaFilesUri[] = "/redfish/v1/Schemas/";
inline constexpr char kJsonSchemasUri[] = "/redfish/v1/JsonSchemas";

// $metadata, or a schema file under /redfish/v1/Schemas/; nullptr for any other path.
const EmbeddedFile* findSchemaFile(std::string_view path);

nlohmann::json versionsDocument();
nlohmann::json odataServiceDocument();
nlohmann::json jsonSchemaCollection();
// A JsonSchemaFile by its id (such as "ZqlyxChassis.v1_0_0"); null when there is none.
nlohmann::json jsonSchemaFile(const std::string& id);

// The Link header for an answer with this body: its @odata.type's JSON schema, rel=describedby;
// empty when the body has no type.
std::string describedBy(const nlohmann::json& body);

}  // namespace zqserve
