// The property bag: tagged, typed values that the host reads and writes through the four
// property bag interfaces, which share one method table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com/ZQComObject.h"
#include "vexacpp/host/IqvSysPropertyBag.h"
#include "vexacpp/propbag/CopyOnWrite.h"
#include "vexacpp/propbag/CqvPropertyValue.h"
#include "vexacpp/propbag/TagSet.h"
#include "zqxalt/CzqCS.h"

namespace vexacpp {

class CqvDynamicPropertyBag : public virtual CZQComObjectRootEx<CZQComMultiThreadModelNoCS>,
                              public IqvSysPropertyBag4 {
 public:
  // The latest interface first: every handle asks for it, and the walk stops at the first match.
  // All four share one object pointer, so the identity that the first row gives is the same.
  ZQ_BEGIN_INTERFACE_MAP(CqvDynamicPropertyBag)
  ZQ_INTERFACE_ENTRY(IqvSysPropertyBag4, IID_IqvSysPropertyBag4)
  ZQ_INTERFACE_ENTRY(IqvSysPropertyBag3, IID_IqvSysPropertyBag3)
  ZQ_INTERFACE_ENTRY(IqvSysPropertyBag2, IID_IqvSysPropertyBag2)
  ZQ_INTERFACE_ENTRY(IqvSysPropertyBag, IID_IqvSysPropertyBag)
  ZQ_END_INTERFACE_MAP()

  HRESULT STDMETHODCALLTYPE EnumTags(IqvSysEnumPropertyTag** tags) override;
  HRESULT STDMETHODCALLTYPE HasTag(ULONG tag) override;
  HRESULT STDMETHODCALLTYPE GetValueKind(ULONG tag, ULONG* kind) override;
  HRESULT STDMETHODCALLTYPE RemoveTag(ULONG tag) override;
  HRESULT STDMETHODCALLTYPE RemoveAll() override;
  HRESULT STDMETHODCALLTYPE SetBool(ULONG tag, BOOL value) override;
  HRESULT STDMETHODCALLTYPE SetInt32(ULONG tag, LONG value) override;
  HRESULT STDMETHODCALLTYPE SetUInt32(ULONG tag, ULONG value) override;
  HRESULT STDMETHODCALLTYPE SetDouble(ULONG tag, double value) override;
  HRESULT STDMETHODCALLTYPE SetGuid(ULONG tag, const GUID* value) override;
  HRESULT STDMETHODCALLTYPE SetString(ULONG tag, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE SetCalendarTime(ULONG tag, const qvSysAttrCalendarTime* value) override;
  HRESULT STDMETHODCALLTYPE GetBool(ULONG tag, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GetInt32(ULONG tag, LONG* value) override;
  HRESULT STDMETHODCALLTYPE GetUInt32(ULONG tag, ULONG* value) override;
  HRESULT STDMETHODCALLTYPE GetDouble(ULONG tag, double* value) override;
  HRESULT STDMETHODCALLTYPE GetGuid(ULONG tag, GUID* value) override;
  HRESULT STDMETHODCALLTYPE GetString(ULONG tag, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetCalendarTime(ULONG tag, qvSysAttrCalendarTime* value) override;
  HRESULT STDMETHODCALLTYPE Clone(IqvSysPropertyBag** clone) override;
  HRESULT STDMETHODCALLTYPE ClearModifiedTags() override;
  HRESULT STDMETHODCALLTYPE EnumModifiedTags(IqvSysEnumPropertyTag** tags) override;
  HRESULT STDMETHODCALLTYPE GetTimestampUTC(ULONG tag, qvSysAttrTimestampUTC* value) override;
  HRESULT STDMETHODCALLTYPE SetTimestampUTC(ULONG tag, const qvSysAttrTimestampUTC* value) override;
  HRESULT STDMETHODCALLTYPE Lock() override;
  HRESULT STDMETHODCALLTYPE Unlock() override;
  HRESULT STDMETHODCALLTYPE ClearModifiedTag(ULONG tag, BOOL* anyStillMarked) override;
  HRESULT STDMETHODCALLTYPE MarkTagModified(ULONG tag) override;

  virtual ~CqvDynamicPropertyBag() = default;

  // A clone like Clone's whose values count their owners apart from this bag's: clones made from
  // it on one thread then write no line that clones of this bag made on other threads write.
  HRESULT cloneWithOwnCount(IqvSysPropertyBag** clone);
  // Reads of one pass over the bag from inside the plug-in: the bag's lock is held from the
  // reader's start to its end instead of once a value, and each read answers as the Get method of
  // its kind does. A string comes as UTF-8 with no BSTR made and freed in between: the text up to
  // its first NUL, empty for a null string.
  class Reader {
   public:
    explicit Reader(const CqvDynamicPropertyBag& bag) : bag_(bag), held_(bag.lock_) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    HRESULT getInt32(ULONG tag, LONG* value) const;
    HRESULT getUInt32(ULONG tag, ULONG* value) const;
    HRESULT getUtf8String(ULONG tag, std::string& text) const;
    // The modified tags, ascending, as they stand while the reader holds the bag.
    const TagSet& modifiedTags() const { return bag_.modifiedTags_; }

   private:
    const CqvDynamicPropertyBag& bag_;
    Gorsk::CzqAutoLock held_;
  };

 private:
  friend class PropertyBagBuilder;
  friend class BagRecycler;
  friend class RecycledPropertyBag;

  HRESULT cloneInto(IqvSysPropertyBag** clone, bool ownCount);
  // Gives `copy` this bag's values as one consistent whole, shared until either changes them
  // (counted apart from this bag's with `ownCount`); the copy's modified tags are cleared.
  // E_OUTOFMEMORY.
  HRESULT shareValuesInto(CqvDynamicPropertyBag& copy, bool ownCount);
  // Empties the bag for reuse, keeping its lock; false while the host holds the bag locked.
  bool clearForReuse() noexcept;
  template <class T, class Value>
  HRESULT setValue(ULONG tag, Value&& value);
  template <class T, class Out>
  HRESULT getValue(ULONG tag, Out* out);
  // The same with the lock already held.
  template <class T, class Out>
  HRESULT readValue(ULONG tag, Out* out) const;
  // Hands out an enumerator over a copy of the tags of a map or set.
  template <class Tags>
  HRESULT enumerate(const Tags& source, IqvSysEnumPropertyTag** out);

  using Entry = std::pair<ULONG, CqvPropertyValue>;
  using Values = std::vector<Entry>;
  // The value of a tag, or null.
  const CqvPropertyValue* find(ULONG tag) const;
  // The text of a string tag, null for a null string; the failure codes of GetString.
  HRESULT findText(ULONG tag, const zq::vul::WideText** text) const;
  const Values& values() const;
  // The values for a change: copied first while another bag shares them (may throw bad_alloc).
  Values& writableValues();

  mutable Gorsk::CzqCS lock_;
  // Sorted by tag, ascending, so that writes in ascending tag order, as bags are built, append.
  // A clone shares the values with its source until either of them changes them: a clone costs
  // no copy, and the values shared are never changed. Null: no values.
  CopyOnWrite<Values> values_;
  TagSet modifiedTags_;
  ULONG lockDepth_ = 0;
  mutable size_t lastFound_[2] = {};  // positions of values that find found last; any will do
};

using PropertyBagObject = CZQComObject<CqvDynamicPropertyBag>;

}  // namespace vexacpp
