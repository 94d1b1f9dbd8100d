// The throwing property bag handle. Its exceptions name the source "PropertyBagHandle" and one
// line per group of accessors.
#include "vexacpp/propbag/PropertyBagHandle.h"

#include <typeinfo>
#include <utility>

#include "vexacpp/HResultException.h"
#include "vexacpp/propbag/BagRecycler.h"
#include "zq/vul/CzqBStr.h"
#include "zq/vul/utf.h"

namespace vexacpp {
namespace {

// Wraps the HRESULT calls of a property bag in typed accessors that throw through check and
// convert text between UTF-8 and UTF-16. ownBag decides the route: a bag of the plug-in's own
// classes can be cloned in special ways and read through a Reader, while another bag is reached
// only through its interface methods. Pass makes that choice once, when it is built, and keeps it
// for its reads.
constexpr char kSource[] = "PropertyBagHandle";
// Fixed numbers that exceptions carry as their line; they name a group of accessors and do not
// follow the code when it moves.
constexpr int kLineConstruct = 39;
constexpr int kLineClone = 231;
constexpr int kLineSet = 292;
constexpr int kLineGet = 305;
constexpr int kLineSetAt = 314;
constexpr int kLineGetAt = 353;

// Success codes other than S_OK, such as S_FALSE, pass without an exception, so a caller that
// cares must look at the result itself, as getString does.
void check(HRESULT result, int line) {
  if (FAILED(result)) throw HResultException(result, kSource, line);
}

ULONG indexedTag(ULONG baseTag, uint32_t index, int line) {
  // The last index accepted is 0xFFE: base 0x10000 then gives 0x10FFE, and index 0xFFF throws.
  if (index >= PropertyBagHandle::kIndexLimit) throw FailException(kSource, line);
  return baseTag + index;
}

}  // namespace

PropertyBagHandle::PropertyBagHandle(IqvSysPropertyBag4* bag)
    : PropertyBagHandle(ZQComPtr<IqvSysPropertyBag4>(bag)) {}

PropertyBagHandle::PropertyBagHandle(ZQComPtr<IqvSysPropertyBag4> bag) : bag_(std::move(bag)) {
  // Tests the member because the parameter has been moved from. The other members rely on a bag
  // being present, and cloned relies on this throw.
  if (!bag_) throw UnexpectedException(kSource, kLineConstruct);
}

// A handle to the latest interface of a bag that a clone call made.
template <class CloneCall>
PropertyBagHandle PropertyBagHandle::cloned(CloneCall call) const {
  ZQComPtr<IqvSysPropertyBag> copy;
  check(call(copy.put()), kLineClone);
  ZQComPtr<IqvSysPropertyBag4> latest;
  // The result needs no check here: without the latest interface `latest` stays null and the
  // constructor below throws UnexpectedException.
  copy->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put()));
  return PropertyBagHandle(std::move(latest));
}

// The exact type is compared, which costs far less than a cast that searches the class graph;
// the bags that the expert hands to hosts come from recyclers, so that kind is tried first.
const PropertyBagObject* PropertyBagHandle::ownBag() const noexcept {
  IqvSysPropertyBag4* const bag = bag_.get();
  // The bag must not be null: typeid would throw std::bad_typeid, which noexcept turns into
  // termination. A class derived further from either type does not match and counts as a host's
  // bag.
  const std::type_info& type = typeid(*bag);
  const bool own = type == typeid(RecycledPropertyBag) || type == typeid(PropertyBagObject);
  return own ? static_cast<const PropertyBagObject*>(bag) : nullptr;
}

PropertyBagHandle PropertyBagHandle::clone() const {
  return cloned([&](IqvSysPropertyBag** copy) { return bag_->Clone(copy); });
}

// A clone that `call` makes of a bag of this plug-in; a plain clone of a bag that a host made.
template <class DynamicCall>
PropertyBagHandle PropertyBagHandle::clonedIfDynamic(DynamicCall call) const {
  if (ownBag() == nullptr) return clone();
  // Cast again from bag_ because ownBag returns a pointer to const, while the calls made here need
  // a bag they may change.
  auto* own = static_cast<PropertyBagObject*>(bag_.get());
  return cloned([&](IqvSysPropertyBag** copy) { return call(*own, copy); });
}

PropertyBagHandle PropertyBagHandle::cloneWithOwnCount() const {
  return clonedIfDynamic([](CqvDynamicPropertyBag& bag, IqvSysPropertyBag** copy) {
    return bag.cloneWithOwnCount(copy);
  });
}

PropertyBagHandle PropertyBagHandle::cloneThrough(BagRecycler& recycler) const {
  return clonedIfDynamic([&](CqvDynamicPropertyBag& bag, IqvSysPropertyBag** copy) {
    return recycler.cloneOf(bag, copy);
  });
}

void PropertyBagHandle::setBool(ULONG tag, bool value) const {
  check(bag_->SetBool(tag, value ? 1 : 0), kLineSet);
}
void PropertyBagHandle::setInt32(ULONG tag, LONG value) const {
  check(bag_->SetInt32(tag, value), kLineSet);
}
void PropertyBagHandle::setUInt32(ULONG tag, ULONG value) const {
  check(bag_->SetUInt32(tag, value), kLineSet);
}

void PropertyBagHandle::setString(ULONG tag, std::string_view value) const {
  // A named local keeps the buffer alive during the call. SetString gets no length, so the text
  // ends at its first NUL.
  const zq::vul::WideText wide = zq::vul::Utf8ToWide(value);
  check(bag_->SetString(tag, wide.c_str()), kLineSet);
}

LONG PropertyBagHandle::getInt32(ULONG tag) const {
  LONG value = 0;
  check(bag_->GetInt32(tag, &value), kLineGet);
  return value;
}

ULONG PropertyBagHandle::getUInt32(ULONG tag) const {
  ULONG value = 0;
  check(bag_->GetUInt32(tag, &value), kLineGet);
  return value;
}

// Pass::getString comes back here only when ownBag gives null, and this method turns to Pass only
// when it does not, so the two cannot call each other endlessly.
std::string PropertyBagHandle::getString(ULONG tag) const {
  // A bag of this plug-in hands its text over as it is; another bag makes a BSTR of it.
  if (ownBag() != nullptr) return Pass(*this).getString(tag);
  BSTR raw = nullptr;
  const HRESULT result = bag_->GetString(tag, &raw);
  // Attached before the check, so that the string already has an owner if check throws.
  zq::vul::CzqBStr text(raw, zq::vul::CzqBStr::Attach{});
  check(result, kLineGet);
  if (result != S_OK) return {};
  return zq::vul::WideToUtf8(text.get(), text.length());
}

ULONG PropertyBagHandle::tagToSet(ULONG baseTag, uint32_t index) {
  return indexedTag(baseTag, index, kLineSetAt);
}

void PropertyBagHandle::setUInt32At(ULONG baseTag, uint32_t index, ULONG value) const {
  setUInt32(tagToSet(baseTag, index), value);
}

void PropertyBagHandle::setStringAt(ULONG baseTag, uint32_t index, std::string_view value) const {
  setString(tagToSet(baseTag, index), value);
}

ULONG PropertyBagHandle::getUInt32At(ULONG baseTag, uint32_t index) const {
  return getUInt32(indexedTag(baseTag, index, kLineGetAt));
}

std::string PropertyBagHandle::getStringAt(ULONG baseTag, uint32_t index) const {
  return getString(indexedTag(baseTag, index, kLineGetAt));
}

PropertyBagHandle::Pass::Pass(const PropertyBagHandle& handle) : handle_(handle) {
  // Built in place, since a Reader cannot be copied, and the bag's lock is held from here until
  // the pass is destroyed. For a host's bag nothing is locked, so a write by another thread can
  // fall between two reads.
  if (const PropertyBagObject* own = handle.ownBag()) own_.emplace(*own);
}

LONG PropertyBagHandle::Pass::getInt32(ULONG tag) const {
  if (!own_) return handle_.getInt32(tag);
  LONG value = 0;
  check(own_->getInt32(tag, &value), kLineGet);
  return value;
}

ULONG PropertyBagHandle::Pass::getUInt32At(ULONG baseTag, uint32_t index) const {
  // Checked before the route is chosen, so a bad index raises the same exception for both kinds of
  // bag.
  const ULONG tag = indexedTag(baseTag, index, kLineGetAt);
  if (!own_) return handle_.getUInt32(tag);
  ULONG value = 0;
  check(own_->getUInt32(tag, &value), kLineGet);
  return value;
}

void PropertyBagHandle::Pass::readString(ULONG tag, std::string& text) const {
  // Only the reader can fill the room that `text` already has; a host's bag yields a new string
  // that replaces it.
  if (!own_)
    text = handle_.getString(tag);
  else
    check(own_->getUtf8String(tag, text), kLineGet);
}

std::string PropertyBagHandle::Pass::getString(ULONG tag) const {
  std::string text;
  readString(tag, text);
  return text;
}

std::string PropertyBagHandle::Pass::getStringAt(ULONG baseTag, uint32_t index) const {
  return getString(indexedTag(baseTag, index, kLineGetAt));
}

void PropertyBagHandle::Pass::getStringAt(ULONG baseTag, uint32_t index, std::string& text) const {
  // A bad index throws before readString runs, which leaves `text` as it was.
  readString(indexedTag(baseTag, index, kLineGetAt), text);
}

}  // namespace vexacpp
