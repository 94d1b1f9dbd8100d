// PCI slot path.
#include "zqxalt/winPCISlotPath.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {
namespace {

// Builds a slot path by climbing the device tree to the first ancestor that PCI did not enumerate,
// then appending one group per PCI level on the way back. getPCISlotPath starts the climb only
// when the caller's cache is empty, and answers from the cache. levelStep recurses through the
// parents and asks rootBridgeIndex for the number of an ACPI root. All of them share one scratch
// buffer, so an instance ID in it lasts only until the next one is read.
constexpr size_t kScratchSize = 200;
constexpr size_t kEnumeratorNameSize = 16;
// The length of "ACPI\PNP0A03", so whatever follows the hardware ID in the instance ID is ignored.
constexpr size_t kRootBridgePrefixLength = 12;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// With a count that includes the NUL this tests equality: "PCI" with count 4 does not match
// "PCIX". With a smaller count it tests a prefix.
bool equalsIgnoringCase(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

bool isTerminatedWithin(const char* text, size_t size) {
  return std::memchr(text, '\0', size) != nullptr;
}

// The device instance ID of `device` in the scratch buffer; false when it does not fit with its NUL.
bool readInstanceId(DEVINST device, char* scratch) {
  return CM_Get_Device_IDA(device, scratch, kScratchSize, 0) == CR_SUCCESS &&
         isTerminatedWithin(scratch, kScratchSize);
}

bool readEnumeratorName(HDEVINFO set, SP_DEVINFO_DATA* device, char (&name)[kEnumeratorNameSize]) {
  return SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_ENUMERATOR_NAME, nullptr,
                                           reinterpret_cast<BYTE*>(name), sizeof name, nullptr) &&
         isTerminatedWithin(name, sizeof name);
}

// Writes the path of `device` into the cache: recurses to the parent first, so the root's group
// comes first and each PCI level appends its number on the way back.
void levelStep(HDEVINFO set, SP_DEVINFO_DATA* device, tBasicString& cache, bool isParent,
               char* scratch, tStatus* status) {
  if (status->isError()) return;
  char enumerator[kEnumeratorNameSize] = {};
  const bool named = readEnumeratorName(set, device, enumerator);
  if (named && equalsIgnoringCase(enumerator, "PCI", sizeof "PCI")) {
    DWORD address = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_ADDRESS, nullptr,
                                           reinterpret_cast<BYTE*>(&address), sizeof address,
                                           nullptr)) {
      ZQ_SET_STATUS(status, kStatusNotFound);
      return;
    }
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, device->DevInst, 0) == CR_SUCCESS) {
      SP_DEVINFO_DATA parentInfo{};
      parentInfo.cbSize = sizeof parentInfo;
      if (!readInstanceId(parent, scratch) ||
          !SetupDiOpenDeviceInfoA(set, scratch, nullptr, 0, &parentInfo)) {
        ZQ_SET_STATUS(status, kStatusNotFound);
        return;
      }
      levelStep(set, &parentInfo, cache, true, scratch, status);
      if (status->isError()) return;
    }
    char level[8];
    std::snprintf(level, sizeof level, ":%02X",
                  static_cast<unsigned>(((address >> 16) & 0x1F) * 8 + (address & 7)));
    cache.append(level, status);
  } else if (isParent) {
    const bool acpi = named && equalsIgnoringCase(enumerator, "ACPI", sizeof "ACPI");
    const uint8_t index = acpi ? rootBridgeIndex(device->DevInst, scratch, status) : 0;
    char root[16];
    std::snprintf(root, sizeof root, "%04X:%02X", 0u, static_cast<unsigned>(index));
    cache.clear();
    cache.append(root, status);
  } else {
    ZQ_SET_STATUS(status, kStatusNotFound);
  }
}

}  // namespace

uint8_t rootBridgeIndex(DEVINST root, char* scratch, tStatus* status) {
  if (status->isError()) return 0;
  DEVINST parent = 0, child = 0;
  if (CM_Get_Parent(&parent, root, 0) != CR_SUCCESS ||
      CM_Get_Child(&child, parent, 0) != CR_SUCCESS)
    return 0;
  uint8_t count = 0;
  while (child != root) {
    if (readInstanceId(child, scratch) &&
        (equalsIgnoringCase(scratch, "ACPI\\PNP0A03", kRootBridgePrefixLength) ||
         equalsIgnoringCase(scratch, "ACPI\\PNP0A08", kRootBridgePrefixLength)))
      ++count;
    DEVINST next = 0;
    if (CM_Get_Sibling(&next, child, 0) != CR_SUCCESS) break;
    child = next;
  }
  return count;
}

void getPCISlotPath(HDEVINFO set, SP_DEVINFO_DATA* device, tBasicString& cache, void* buffer,
                    uint64_t bufferSize, uint64_t* sizeOut, tStatus* status) {
  if (status->isError()) return;
  if (cache.empty()) {
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[kScratchSize]());
    if (!scratch) {
      ZQ_SET_STATUS(status, kStatusOutOfMemory);
      return;
    }
    levelStep(set, device, cache, false, scratch.get(), status);
    if (status->isError()) {
      cache.clear();  // never serve a path that was only partly built
      return;
    }
  }
  const uint64_t needed = uint64_t{cache.length()} + 1;
  if (sizeOut != nullptr) *sizeOut = needed;
  if (buffer == nullptr || bufferSize < needed) {
    ZQ_SET_STATUS(status, kStatusBufferTooSmall);
    return;
  }
  std::memcpy(buffer, cache.c_str(), needed);
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
