/*
 * Turns result codes into text for people, in a technical form with name and number and in a
 * sentence that says what went wrong. Both functions search the same constant table from the top
 * and fall back to a general text for a code that is not listed.
 */
#include "HResultNames.h"

#include <cstdio>

namespace zqhost {
namespace {

struct Known {
  uint32_t value;
  const char* name;
  const char* meaning;
};

// The codes are unsigned here while HRESULT is signed, so each lookup casts its argument first.
// Entries without a symbolic name repeat their number as the name.
constexpr Known kKnown[] = {
    {0x00000000, "S_OK", "it succeeded"},
    {0x00000001, "S_FALSE", "there was nothing to do"},
    {0x80004001, "E_NOTIMPL", "the expert does not provide this operation"},
    {0x80004002, "E_NOINTERFACE", "the object does not offer that interface"},
    {0x80004003, "E_POINTER", "a required pointer was missing"},
    {0x80004005, "E_FAIL", "it failed"},
    {0x8000FFFF, "E_UNEXPECTED", "the call came at a time the expert did not expect it"},
    {0x8007000E, "E_OUTOFMEMORY", "memory ran out"},
    {0x80040370, "QV_E_WRONG_KIND", "a property has another kind than the one asked for"},
    {0x80040371, "QV_E_NO_SUCH_TAG", "a property is missing from the bag"},
    {0x80040375, "QV_E_ITEM_NOT_EXIST",
     "the item does not exist, or the chassis driver reported something missing"},
    {0x80040382, "0x80040382", "the chassis driver refused the request"},
    {0x80040383, "0x80040383", "the chassis is not ready, was removed, or access was denied"},
};

}  // namespace

std::string describeHResult(HRESULT result) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", static_cast<uint32_t>(result));
  for (const Known& known : kKnown)
    if (known.value == static_cast<uint32_t>(result))
      return std::string(known.name) + " (" + number + ")";
  return number;
}

// The action is put in front as it stands: "Opening" with E_FAIL gives "Opening: it failed."
std::string explainHResult(HRESULT result, const std::string& action) {
  for (const Known& known : kKnown)
    if (known.value == static_cast<uint32_t>(result)) return action + ": " + known.meaning + ".";
  return action + ": it failed.";
}

}  // namespace zqhost
