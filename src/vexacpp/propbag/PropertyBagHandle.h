// A counted reference to a property bag with typed accessors that raise an exception for every
// failing HRESULT. Strings are UTF-8 here and UTF-16 in the bag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "com/ZQComObject.h"
#include "vexacpp/host/IqvSysPropertyBag.h"
#include "vexacpp/propbag/CqvDynamicPropertyBag.h"

namespace vexacpp {

class BagRecycler;

class PropertyBagHandle {
 public:
  // Entries of an indexed family live under base + index, for an index below this bound.
  static constexpr uint32_t kIndexLimit = 0xFFF;

  // Takes a further reference; UnexpectedException for a null bag.
  explicit PropertyBagHandle(IqvSysPropertyBag4* bag);
  // Takes over the reference that `bag` holds; UnexpectedException for a null bag.
  explicit PropertyBagHandle(ZQComPtr<IqvSysPropertyBag4> bag);
  PropertyBagHandle(const PropertyBagHandle&) = default;
  PropertyBagHandle(PropertyBagHandle&&) noexcept = default;
  PropertyBagHandle& operator=(const PropertyBagHandle&) = default;
  PropertyBagHandle& operator=(PropertyBagHandle&&) noexcept = default;
  virtual ~PropertyBagHandle() = default;

  IqvSysPropertyBag4* get() const noexcept { return bag_.get(); }

  // A handle to a new copy of the bag, with an empty modified-tag set.
  PropertyBagHandle clone() const;
  // The same, whose values count their owners apart from this bag's where the bag can (a
  // dynamic property bag), so that clones of the copy and of this bag write no count in common.
  PropertyBagHandle cloneWithOwnCount() const;
  // The same as clone, in a bag of the recycler's where the bag can (a dynamic property bag).
  PropertyBagHandle cloneThrough(BagRecycler& recycler) const;

  void setBool(ULONG tag, bool value) const;
  void setInt32(ULONG tag, LONG value) const;
  void setUInt32(ULONG tag, ULONG value) const;
  void setString(ULONG tag, std::string_view value) const;
  LONG getInt32(ULONG tag) const;
  ULONG getUInt32(ULONG tag) const;
  // The stored text; empty for a null string or a success code other than S_OK.
  std::string getString(ULONG tag) const;

  // The tag of entry `index` of an indexed family, for a write; FailException for an index of
  // kIndexLimit or more.
  static ULONG tagToSet(ULONG baseTag, uint32_t index);

  // FailException for an index of kIndexLimit or more, before the bag is touched.
  void setUInt32At(ULONG baseTag, uint32_t index, ULONG value) const;
  void setStringAt(ULONG baseTag, uint32_t index, std::string_view value) const;
  ULONG getUInt32At(ULONG baseTag, uint32_t index) const;
  std::string getStringAt(ULONG baseTag, uint32_t index) const;

  // Reads of one pass over the bag, with the handle's results and exceptions: a bag of this
  // plug-in is locked once for the whole pass instead of once a value. The handle outlives it.
  class Pass {
   public:
    explicit Pass(const PropertyBagHandle& handle);
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    LONG getInt32(ULONG tag) const;
    std::string getString(ULONG tag) const;
    ULONG getUInt32At(ULONG baseTag, uint32_t index) const;
    std::string getStringAt(ULONG baseTag, uint32_t index) const;
    // The same into `text`, whose room is used again: a list read into its entries makes no
    // text to move into them.
    void getStringAt(ULONG baseTag, uint32_t index, std::string& text) const;
    // The modified tags of a bag of this plug-in, ascending, valid while the pass lasts; null for a
    // bag that a host made, whose tags come from its enumerator.
    const TagSet* ownModifiedTags() const { return own_ ? &own_->modifiedTags() : nullptr; }

   private:
    void readString(ULONG tag, std::string& text) const;
    const PropertyBagHandle& handle_;
    std::optional<CqvDynamicPropertyBag::Reader> own_;
  };

 private:
  // The bag as this plug-in's own object, or null for a bag that a host made.
  const PropertyBagObject* ownBag() const noexcept;
  template <class CloneCall>
  PropertyBagHandle cloned(CloneCall call) const;
  template <class DynamicCall>
  PropertyBagHandle clonedIfDynamic(DynamicCall call) const;
  ZQComPtr<IqvSysPropertyBag4> bag_;
};

}  // namespace vexacpp
