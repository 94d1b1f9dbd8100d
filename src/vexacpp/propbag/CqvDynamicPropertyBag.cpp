// The dynamic property bag. Every method holds the bag's re-entrant lock for its whole run and
// reports failures as HRESULTs only.
#include "vexacpp/propbag/CqvDynamicPropertyBag.h"

#include <algorithm>
#include <memory>

#include "vexacpp/host/qvSysResults.h"
#include "vexacpp/propbag/Enumerators.h"
#include "zq/vul/osdep/AbsTime.h"
#include "zq/vul/utf.h"

namespace vexacpp {
namespace {

// Stores typed values in a vector sorted by tag, beside a sorted list of the tags modified. The
// setters go through setValue, which refuses a change of kind and then marks the tag; the getters
// go through readValue or findText, which take no lock themselves. Clones share the vector until
// one side writes, so each change must first obtain it from writableValues(), and a pointer found
// earlier may then be out of date.
ULONG tagOf(ULONG tag) { return tag; }
template <class Value>
ULONG tagOf(const std::pair<ULONG, Value>& entry) {
  return entry.first;
}

// The first element whose tag is not below `tag`; the end at once for a tag above the last one.
template <class Container>
auto positionOf(Container& sorted, ULONG tag) {
  if (sorted.empty() || tagOf(sorted.back()) < tag) return sorted.end();
  return std::lower_bound(sorted.begin(), sorted.end(), tag, [](const auto& element, ULONG wanted) {
    return tagOf(element) < wanted;
  });
}

template <class Container>
bool holdsTag(Container& sorted, ULONG tag) {
  auto position = positionOf(sorted, tag);
  return position != sorted.end() && tagOf(*position) == tag;
}

bool eraseTag(std::vector<ULONG>& tags, ULONG tag) {
  auto position = positionOf(tags, tag);
  if (position == tags.end() || *position != tag) return false;
  tags.erase(position);
  return true;
}

zq::vul::AbsTime toAbsTime(const qvSysAttrTimestampUTC& timestamp) {
  return zq::vul::AbsTime{timestamp.fraction, timestamp.seconds};
}

}  // namespace

// Gives a bag without values an empty container to enumerate, without allocating one. The
// reference is good only while the lock is held.
const CqvDynamicPropertyBag::Values& CqvDynamicPropertyBag::values() const {
  static const Values none;
  const Values* shared = values_.get();
  return shared != nullptr ? *shared : none;
}

// Only this bag's own Clone, which needs this bag's lock (held here), adds owners of its values;
// so values that this bag alone owns stay so while they are changed.
CqvDynamicPropertyBag::Values& CqvDynamicPropertyBag::writableValues() {
  return values_.writable();
}

// Reads of indexed families walk their entries in order, which lie next to each other, often two
// families side by side (names and values): the entries after the last two found are tried
// before a search.
const CqvPropertyValue* CqvDynamicPropertyBag::find(ULONG tag) const {
  const Values* shared = values_.get();
  if (shared == nullptr) return nullptr;
  const Values& all = *shared;
  // Take tags 100, 101, 200, 201 at indexes 0 to 3. Reading 100 and then 200 searches twice and
  // remembers 2 and 0; 101 is then found right after 0, and 201 right after 2. These are indexes,
  // not pointers, and the tag is compared each time, so one left stale by an insertion or removal
  // merely costs a search. Because this const method writes them, even reads need the lock.
  for (size_t& last : lastFound_) {
    const size_t next = last + 1;
    if (next < all.size() && all[next].first == tag) {
      last = next;
      return &all[next].second;
    }
  }
  auto position = positionOf(all, tag);
  if (position == all.end() || position->first != tag) return nullptr;
  lastFound_[1] = lastFound_[0];
  lastFound_[0] = static_cast<size_t>(position - all.begin());
  return &position->second;
}

template <class T, class Value>
HRESULT CqvDynamicPropertyBag::setValue(ULONG tag, Value&& value) {
  Gorsk::CzqAutoLock held(lock_);
  try {
    // The kind is checked before writableValues(), so a refused write does not copy values shared
    // with a clone.
    const CqvPropertyValue* existing = find(tag);
    if (existing != nullptr && !existing->holds<T>()) return QV_E_WRONG_KIND;
    Values& all = writableValues();
    // Looked up again, because writableValues() may have moved this bag to a new vector, leaving
    // `existing` pointing into the old one.
    auto position = positionOf(all, tag);
    if (position == all.end() || position->first != tag) {
      all.insert(position, Entry(tag, CqvPropertyValue(T(std::forward<Value>(value)))));
    } else if (position->second.holds<T>()) {
      position->second.set(T(std::forward<Value>(value)));
    } else {
      return QV_E_WRONG_KIND;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  try {
    // The old and new values are not compared, so storing an equal value marks the tag as well.
    insertTag(modifiedTags_, tag);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // stored, but not marked
  }
  return S_OK;
}

template <class T, class Out>
HRESULT CqvDynamicPropertyBag::getValue(ULONG tag, Out* out) {
  if (out == nullptr) return E_POINTER;
  Gorsk::CzqAutoLock held(lock_);
  return readValue<T>(tag, out);
}

template <class T, class Out>
HRESULT CqvDynamicPropertyBag::readValue(ULONG tag, Out* out) const {
  // The output is written only on success; on a missing tag or a wrong kind the caller's variable
  // keeps what it had.
  const CqvPropertyValue* found = find(tag);
  if (found == nullptr) return QV_E_NO_SUCH_TAG;
  if (!found->holds<T>()) return QV_E_WRONG_KIND;
  *out = static_cast<Out>(found->get<T>());
  return S_OK;
}

template <class Tags>
HRESULT CqvDynamicPropertyBag::enumerate(const Tags& source, IqvSysEnumPropertyTag** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Gorsk::CzqAutoLock held(lock_);
  // An empty source is a success with a null enumerator, so callers must test for S_FALSE or null
  // before using it.
  if (source.empty()) return S_FALSE;
  try {
    // The enumerator walks its own copy, so later changes to the bag never show in it.
    auto copy = std::make_unique<TagSet>();
    copy->reserve(source.size());
    for (const auto& entry : source) copy->push_back(tagOf(entry));  // the source is sorted
    *out = createTagEnumerator(copy);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (long hr) {
    // A thrown long is taken as an HRESULT. The output is still null then, as its assignment never
    // completed.
    return static_cast<HRESULT>(hr);
  }
}

HRESULT CqvDynamicPropertyBag::EnumTags(IqvSysEnumPropertyTag** tags) {
  // Needed although enumerate() locks too: values() is evaluated before that call and refers to
  // storage another thread could replace in between. The lock is re-entrant, so taking it twice is
  // fine.
  Gorsk::CzqAutoLock held(lock_);
  return enumerate(values(), tags);
}

HRESULT CqvDynamicPropertyBag::EnumModifiedTags(IqvSysEnumPropertyTag** tags) {
  return enumerate(modifiedTags_, tags);
}

HRESULT CqvDynamicPropertyBag::HasTag(ULONG tag) {
  Gorsk::CzqAutoLock held(lock_);
  return find(tag) != nullptr ? S_OK : S_FALSE;
}

HRESULT CqvDynamicPropertyBag::GetValueKind(ULONG tag, ULONG* kind) {
  if (kind == nullptr) return E_POINTER;
  Gorsk::CzqAutoLock held(lock_);
  const CqvPropertyValue* found = find(tag);
  if (found == nullptr) return QV_E_NO_SUCH_TAG;
  *kind = found->kind();
  return S_OK;
}

HRESULT CqvDynamicPropertyBag::RemoveTag(ULONG tag) {
  Gorsk::CzqAutoLock held(lock_);
  // Checked first, so that a missing tag copies no shared values and the erase below has an
  // element to remove.
  if (find(tag) == nullptr) return QV_E_NO_SUCH_TAG;
  try {
    Values& all = writableValues();
    all.erase(positionOf(all, tag));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // A removal is not reported as a modification: the tag leaves the modified list, which holds
  // only tags present in the bag.
  eraseTag(modifiedTags_, tag);
  return S_OK;
}

HRESULT CqvDynamicPropertyBag::RemoveAll() {
  Gorsk::CzqAutoLock held(lock_);
  // Drops this bag's ownership instead of emptying the vector, so clones keep their values and
  // nothing is copied.
  values_.reset();
  modifiedTags_.clear();
  return S_OK;
}

HRESULT CqvDynamicPropertyBag::SetBool(ULONG tag, BOOL value) {
  return setValue<bool>(tag, value != FALSE);
}
HRESULT CqvDynamicPropertyBag::SetInt32(ULONG tag, LONG value) {
  return setValue<LONG>(tag, value);
}
HRESULT CqvDynamicPropertyBag::SetUInt32(ULONG tag, ULONG value) {
  return setValue<ULONG>(tag, value);
}
HRESULT CqvDynamicPropertyBag::SetDouble(ULONG tag, double value) {
  return setValue<double>(tag, value);
}

HRESULT CqvDynamicPropertyBag::SetGuid(ULONG tag, const GUID* value) {
  if (value == nullptr) return E_POINTER;
  return setValue<GUID>(tag, *value);
}

HRESULT CqvDynamicPropertyBag::SetString(ULONG tag, LPCWSTR value) {
  // The text up to its first NUL, as SysAllocString would copy it; made here, before the bag's
  // own guard, so its failed allocation is answered here too.
  SharedText text;
  try {
    // A null value leaves the pointer empty but still stores an entry of string kind, distinct
    // from an empty string.
    if (value != nullptr) text = std::make_shared<const zq::vul::WideText>(value);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return setValue<SharedText>(tag, std::move(text));
}

HRESULT CqvDynamicPropertyBag::SetTimestampUTC(ULONG tag, const qvSysAttrTimestampUTC* value) {
  if (value == nullptr) return E_POINTER;
  return setValue<qvSysAttrTimestampUTC>(tag, *value);
}

HRESULT CqvDynamicPropertyBag::SetCalendarTime(ULONG, const qvSysAttrCalendarTime*) {
  return E_NOTIMPL;
}

HRESULT CqvDynamicPropertyBag::GetBool(ULONG tag, BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = FALSE;
  bool stored = false;
  // Read through a bool because that is the stored type. Unlike the other numeric getters, this
  // one writes its output on failure too, as FALSE.
  const HRESULT result = getValue<bool>(tag, &stored);
  *value = stored ? TRUE : FALSE;
  return result;
}

HRESULT CqvDynamicPropertyBag::GetInt32(ULONG tag, LONG* value) {
  return getValue<LONG>(tag, value);
}
HRESULT CqvDynamicPropertyBag::GetUInt32(ULONG tag, ULONG* value) {
  return getValue<ULONG>(tag, value);
}
HRESULT CqvDynamicPropertyBag::GetDouble(ULONG tag, double* value) {
  return getValue<double>(tag, value);
}
HRESULT CqvDynamicPropertyBag::GetGuid(ULONG tag, GUID* value) {
  return getValue<GUID>(tag, value);
}
HRESULT CqvDynamicPropertyBag::GetTimestampUTC(ULONG tag, qvSysAttrTimestampUTC* value) {
  return getValue<qvSysAttrTimestampUTC>(tag, value);
}

// S_OK with a null text means a string stored from a null pointer. The text belongs to the bag, so
// it must be used before the lock is released or the value changes.
HRESULT CqvDynamicPropertyBag::findText(ULONG tag, const zq::vul::WideText** text) const {
  *text = nullptr;
  const CqvPropertyValue* found = find(tag);
  if (found == nullptr) return QV_E_NO_SUCH_TAG;
  if (!found->holds<SharedText>()) return QV_E_WRONG_KIND;
  *text = found->get<SharedText>().get();
  return S_OK;
}

HRESULT CqvDynamicPropertyBag::GetString(ULONG tag, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  Gorsk::CzqAutoLock held(lock_);
  const zq::vul::WideText* stored = nullptr;
  if (const HRESULT result = findText(tag, &stored); result != S_OK || stored == nullptr)
    return result;
  *value = SysAllocString(stored->c_str());
  return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CqvDynamicPropertyBag::Reader::getInt32(ULONG tag, LONG* value) const {
  return bag_.readValue<LONG>(tag, value);
}
HRESULT CqvDynamicPropertyBag::Reader::getUInt32(ULONG tag, ULONG* value) const {
  return bag_.readValue<ULONG>(tag, value);
}

HRESULT CqvDynamicPropertyBag::Reader::getUtf8String(ULONG tag, std::string& text) const {
  text.clear();
  const zq::vul::WideText* stored = nullptr;
  if (const HRESULT result = bag_.findText(tag, &stored); result != S_OK || stored == nullptr)
    return result;
  try {
    // Plain ASCII, as element names are, is narrowed into the caller's text, whose room serves
    // again, with no text made to move into it; any other text is converted whole.
    for (const WCHAR* unit = stored->c_str(); *unit != 0; ++unit) {
      if (*unit >= 0x80) {
        text = zq::vul::WideToUtf8(stored->c_str());
        break;
      }
      text.push_back(static_cast<char>(*unit));
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CqvDynamicPropertyBag::GetCalendarTime(ULONG tag, qvSysAttrCalendarTime* value) {
  if (value == nullptr) return E_POINTER;
  qvSysAttrTimestampUTC timestamp{0, 0};
  const HRESULT result = GetTimestampUTC(tag, &timestamp);
  const zq::vul::CalendarTime fields = zq::vul::AbsTimeToCalendarTime(toAbsTime(timestamp));
  *value = qvSysAttrCalendarTime{fields.year, fields.month,  fields.day,
                                 fields.hour, fields.minute, fields.second};
  return result;
}

HRESULT CqvDynamicPropertyBag::Clone(IqvSysPropertyBag** clone) { return cloneInto(clone, false); }

HRESULT CqvDynamicPropertyBag::cloneWithOwnCount(IqvSysPropertyBag** clone) {
  return cloneInto(clone, true);
}

HRESULT CqvDynamicPropertyBag::cloneInto(IqvSysPropertyBag** clone, bool ownCount) {
  if (clone == nullptr) return E_POINTER;
  *clone = nullptr;
  PropertyBagObject* copy = nullptr;
  const HRESULT created = PropertyBagObject::CreateInstance(&copy);
  if (FAILED(created)) return created;
  // Holds the new bag so that a failure below releases it; detach() hands that reference to the
  // caller.
  ZQComPtr<IqvSysPropertyBag4> held(copy);
  const HRESULT shared = shareValuesInto(*copy, ownCount);
  if (FAILED(shared)) return shared;
  *clone = held.detach();
  return S_OK;
}

HRESULT CqvDynamicPropertyBag::shareValuesInto(CqvDynamicPropertyBag& copy, bool ownCount) {
  // The copy's lock is not taken, so no other thread may be using the copy yet; both callers pass
  // a bag not yet handed out.
  copy.modifiedTags_.clear();
  // Taken under this bag's lock, so that no change of this bag's shows in part.
  Gorsk::CzqAutoLock source(lock_);
  try {
    // No entries are copied here, whatever their number. After cloning a bag of 100 values, the
    // first write to either bag copies all 100 and leaves the other bag untouched.
    copy.values_ = ownCount ? values_.separateShare() : values_;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

bool CqvDynamicPropertyBag::clearForReuse() noexcept {
  Gorsk::CzqAutoLock held(lock_);
  // A nonzero depth means a Lock() without its Unlock(). The contents are left alone, and
  // RecycledPropertyBag::Release deletes the bag.
  if (lockDepth_ != 0) return false;
  values_.reset();
  modifiedTags_.clear();
  lastFound_[0] = lastFound_[1] = 0;
  return true;
}

HRESULT CqvDynamicPropertyBag::ClearModifiedTags() {
  Gorsk::CzqAutoLock held(lock_);
  if (modifiedTags_.empty()) return S_FALSE;
  modifiedTags_.clear();
  return S_OK;
}

HRESULT CqvDynamicPropertyBag::Lock() {
  // This hold outlasts the call, while the guard below covers only the counter. The lock is held
  // twice inside and once after returning.
  lock_.lock(INFINITE);
  Gorsk::CzqAutoLock held(lock_);
  ++lockDepth_;
  return S_OK;
}

HRESULT CqvDynamicPropertyBag::Unlock() {
  Gorsk::CzqAutoLock held(lock_);
  // The depth counts holds left by Lock(), so an Unlock() without one fails instead of releasing a
  // hold it does not have.
  if (lockDepth_ == 0) return E_FAIL;
  --lockDepth_;
  // Gives back the hold from Lock(); the guard still holds the lock, which becomes free for others
  // only on return from the outermost Unlock().
  lock_.unlock();
  return S_OK;
}

HRESULT CqvDynamicPropertyBag::ClearModifiedTag(ULONG tag, BOOL* anyStillMarked) {
  Gorsk::CzqAutoLock held(lock_);
  const bool present = find(tag) != nullptr;
  const bool wasMarked = present && eraseTag(modifiedTags_, tag);
  // Written before the presence check, so it is valid on every return. With 10 and 20 marked,
  // clearing 10 gives S_OK and TRUE, clearing 20 gives S_OK and FALSE, and clearing 20 again gives
  // S_FALSE and FALSE.
  if (anyStillMarked != nullptr) *anyStillMarked = modifiedTags_.empty() ? FALSE : TRUE;
  if (!present) return QV_E_NO_SUCH_TAG;
  return wasMarked ? S_OK : S_FALSE;
}

HRESULT CqvDynamicPropertyBag::MarkTagModified(ULONG tag) {
  Gorsk::CzqAutoLock held(lock_);
  // Keeps every marked tag one that the bag holds, so a caller walking the modified tags can read
  // each value.
  if (find(tag) == nullptr) return QV_E_NO_SUCH_TAG;
  try {
    insertTag(modifiedTags_, tag);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace vexacpp
