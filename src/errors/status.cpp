// Status records and their conversion into exceptions.
#include "status.h"

#include <cstring>
#include <iterator>

#include "Exception.h"
#include "JsonEdit.h"
#include "JsonValidate.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {
namespace {

constexpr size_t kComponentField = sizeof(tStatus::component);
constexpr size_t kFileChars = 100;
// Two halves of 49 and two dots make up the 100 characters.
constexpr size_t kFileHalf = 49;

void storeFile(char (&field)[102], const char* file) {
  const size_t length = std::strlen(file);
  if (length <= kFileChars) {
    // The count includes the NUL of a 100-character name; shorter names are padded with zeros.
    std::strncpy(field, file, kFileChars + 1);
  } else {
    // Long names keep their start and their end, which names the file.
    std::memcpy(field, file, kFileHalf);
    field[kFileHalf] = '.';
    field[kFileHalf + 1] = '.';
    // For a name of 130 characters, characters 81 to 129 land at 51 to 99, just before the
    // terminator at 100.
    std::memcpy(field + kFileHalf + 2, file + length - kFileHalf, kFileHalf);
  }
  field[kFileChars] = '\0';
}

struct WindowsErrorRow {
  DWORD windowsError;
  int32_t code;
};

constexpr WindowsErrorRow kWindowsErrors[] = {
    {0, kStatusSuccess},         {997, kStatusPending},          {8, kStatusOutOfMemory},
    {1450, kStatusOutOfMemory},  {50, kStatusNotSupported},      {1, kStatusNotSupported},
    {31, kStatusSystemError},    {1117, kStatusSystemError},     {87, kStatusInvalidParameter},
    {2, kStatusNotFound},        {121, kStatusTimeout},          {1359, kStatusInternalError},
    {5, kStatusAccessDenied},    {21, kStatusNotReady},          {1617, kStatusDeviceRemoved},
    {38, kStatusEndOfData},      {122, kStatusBufferTooSmall},   {639, kStatusWindowsError639},
    {183, kStatusAlreadyExists}, {0xE0000204u, kStatusNotFound}, {258, kStatusTimeout},
};

constexpr uint32_t kDocumentMinimum = 258;

}  // namespace

void storeStatus(tStatus* status, int32_t code, const char* component, const char* file,
                 uint32_t line) {
  status->code = code;
  if (status->isFullSize()) {
    std::strncpy(status->component, component != nullptr ? component : "", kComponentField);
    status->component[kComponentField - 1] = '\0';
    storeFile(status->file, file != nullptr ? file : "");
    status->line = line;
    status->extension[0] = 0;
  }
}

bool mergeStatus(tStatus* destination, const tStatus* source) {
  const bool sourceFull = source->isFullSize();
  const bool changed = setStatus(destination, source->code, sourceFull ? source->component : "",
                                 sourceFull ? source->file : "", sourceFull ? source->line : 0);
  // The slots are copied after setStatus, which has just emptied the destination's list. A true
  // `changed` also means that the destination is not null.
  if (changed && sourceFull && destination->isFullSize()) {
    for (size_t slot = 0; slot < std::size(source->extension); ++slot) {
      destination->extension[slot] = source->extension[slot];
      if (source->extension[slot] == 0) break;
    }
  }
  return changed;
}

int32_t statusCodeFromWindowsError(DWORD windowsError) {
  for (const auto& row : kWindowsErrors)
    if (row.windowsError == windowsError) return row.code;
  return kStatusSystemError;
}

void setStatusFromWindowsError(DWORD windowsError, tStatus* status, const char* file,
                               uint32_t line) {
  setStatus(status, statusCodeFromWindowsError(windowsError), kStatusComponent, file, line);
}

void throwStatus(const tStatus* status) {
  if (status->code >= 0) return;
  zqerr::Exception error;
  zqerr::ErrorRecord& record = error.record();
  record.mergeCode(status->code);
  // A document that cannot be made or has no room stays shorter; the error is thrown anyway.
  if (status->isFullSize() && status->file[0] != '\0' &&
      record.reallocate(&record, kDocumentMinimum)) {
    char* at = zqerr::json::findRootClose(record.text);
    if (at != nullptr) at = zqerr::json::appendStringMember(at, "file", status->file);
    if (at != nullptr) zqerr::json::appendUnsignedMember(at, "line", status->line);
  }
  if (status->isFullSize() && status->component[0] != '\0' &&
      record.reallocate(&record, kDocumentMinimum)) {
    if (char* at = zqerr::json::findRootClose(record.text))
      zqerr::json::appendStringMember(at, "component", status->component);
  }
  throw error;
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
