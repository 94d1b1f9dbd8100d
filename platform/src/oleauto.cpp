// BSTRs and the COM task allocator.
#include <cstdlib>
#include <cstring>

#include "../sim/fault_injection.h"
#include "zqwinapi.h"

namespace {

// Allocates and frees BSTRs and task memory on the C heap, with injected faults able to make an
// allocation return null. A BSTR pointer lies just past a 4-byte length prefix, so freeing and
// measuring both step back by that amount and work only on pointers made here.
constexpr size_t kPrefixBytes = sizeof(uint32_t);

// A BSTR's block: the byte length, then the text and a 16-bit NUL; the BSTR points at the text.
BSTR allocateBstr(const OLECHAR* text, UINT length) {
  if (zqplatform::takeInjectedFault(zqplatform::FaultKind::Bstr)) return nullptr;
  uint64_t bytes = uint64_t{length} * sizeof(OLECHAR);
  // Keeps the whole block within 32 bits: a length of 0x7FFFFFFC gives 0xFFFFFFF8 bytes and
  // passes, one more character is refused.
  if (bytes > 0xFFFFFFFFu - kPrefixBytes - sizeof(OLECHAR)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  uint32_t byteLength = static_cast<uint32_t>(bytes);
  std::memcpy(block, &byteLength, kPrefixBytes);
  BSTR result = reinterpret_cast<BSTR>(block + kPrefixBytes);
  if (text != nullptr)
    std::memcpy(result, text, bytes);
  else
    std::memset(result, 0, bytes);
  result[length] = 0;
  return result;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != 0) ++length;
  // Checked before the cast, which would silently shorten a longer length.
  if (length > 0x7FFFFFFDu) return nullptr;
  return allocateBstr(text, static_cast<UINT>(length));
}

// The given length rules, so embedded NULs are copied; a null text yields a zero-filled string of
// that length.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) { return allocateBstr(text, length); }

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - kPrefixBytes);
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t byteLength;
  std::memcpy(&byteLength, reinterpret_cast<unsigned char*>(text) - kPrefixBytes, kPrefixBytes);
  // The prefix counts bytes without the final NUL: "abc" stores 6 and returns 3.
  return byteLength / sizeof(OLECHAR);
}

LPVOID CoTaskMemAlloc(SIZE_T size) {
  if (zqplatform::takeInjectedFault(zqplatform::FaultKind::TaskMemory)) return nullptr;
  // malloc(0) may return null, which would look like a failure.
  return std::malloc(size == 0 ? 1 : size);
}

void CoTaskMemFree(LPVOID block) { std::free(block); }
