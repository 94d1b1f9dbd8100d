// COM enumerators over standard-library-like collections: tags of a bag and lists of names.
//
// An enumerator without an owner owns its collection; a clone takes a counted reference on the
// collection's owner (the source enumerator itself when that owns the collection), so that the
// source and its clones can be released in any order. Collections never change once enumerated.
#pragma once

#include <memory>

#include "com/ZQComObject.h"
#include "vexacpp/host/IqvSysEnum.h"
#include "vexacpp/propbag/TagSet.h"
#include "zq/vul/StringBase.h"
#include "zq/vul/Vector.h"

namespace vexacpp {

// Next, Skip, Reset and Clone over a collection, handing elements out through Copy:
//   static HRESULT copy(T* destination, const Element* source);  static void destroy(T*);
template <class Base, const IID* Iid, class T, class Copy, class Collection>
class IZQEnumOnSTLImpl : public Base {
 public:
  HRESULT STDMETHODCALLTYPE Next(ULONG count, T* elements, ULONG* fetched) override {
    if (elements == nullptr || (count != 1 && fetched == nullptr)) return E_POINTER;
    if (collection_ == nullptr) return E_FAIL;
    ULONG copied = 0;
    HRESULT failure = S_OK;
    while (copied < count && position_ != collection_->end()) {
      failure = Copy::copy(&elements[copied], &*position_);
      ++position_;
      if (FAILED(failure)) {
        // What this call handed out is taken back; the failed element is skipped.
        for (ULONG i = 0; i < copied; ++i) Copy::destroy(&elements[i]);
        copied = 0;
        break;
      }
      ++copied;
    }
    if (fetched != nullptr) *fetched = copied;
    if (FAILED(failure)) return failure;
    return copied < count ? S_FALSE : S_OK;
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    if (collection_ == nullptr) return count == 0 ? S_OK : S_FALSE;
    for (ULONG i = 0; i < count; ++i) {
      if (position_ == collection_->end()) return S_FALSE;
      ++position_;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reset() override {
    if (collection_ == nullptr) return E_FAIL;
    position_ = collection_->begin();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(Base** clone) override;

  // Walks `collection` from its first element; `owner` (may be null) keeps it alive.
  void init(IUnknown* owner, const Collection* collection) {
    owner_ = ZQComPtr<IUnknown>(owner);
    collection_ = collection;
    if (collection != nullptr) position_ = collection->begin();
  }

 protected:
  ZQComPtr<IUnknown> owner_;
  const Collection* collection_ = nullptr;
  typename Collection::const_iterator position_{};
};

// The enumerator as a COM class: answers IUnknown and its one interface.
template <class Base, const IID* Iid, class T, class Copy, class Collection, class ThreadModel>
class CZQComEnumOnSTL : public IZQEnumOnSTLImpl<Base, Iid, T, Copy, Collection>,
                        public virtual CZQComObjectRootEx<ThreadModel> {
  ZQ_BEGIN_INTERFACE_MAP(CZQComEnumOnSTL)
  ZQ_INTERFACE_ENTRY(Base, *Iid)
  ZQ_END_INTERFACE_MAP()

  virtual ~CZQComEnumOnSTL() = default;
};

template <class Base, const IID* Iid, class T, class Copy, class Collection>
HRESULT STDMETHODCALLTYPE IZQEnumOnSTLImpl<Base, Iid, T, Copy, Collection>::Clone(Base** clone) {
  if (clone == nullptr) return E_POINTER;
  *clone = nullptr;
  using CloneClass =
      CZQComObject<CZQComEnumOnSTL<Base, Iid, T, Copy, Collection, CZQComMultiThreadModelNoCS>>;
  CloneClass* copy = nullptr;
  const HRESULT created = CloneClass::CreateInstance(&copy);
  if (FAILED(created)) return created;
  IUnknown* owner = owner_ ? owner_.get() : static_cast<IUnknown*>(this);
  copy->init(owner, collection_);
  copy->position_ = position_;
  const HRESULT queried = copy->QueryInterface(*Iid, reinterpret_cast<void**>(clone));
  if (FAILED(queried)) delete copy;
  return queried;
}

// Tags handed out as plain copies.
template <class Collection>
class CqvSysEnumPropertyTagsSTL
    : public CZQComEnumOnSTL<IqvSysEnumPropertyTag, &IID_IqvSysEnumPropertyTag, ULONG,
                             CqvSysEnumPropertyTagsSTL<Collection>, Collection,
                             CZQComMultiThreadModelNoCS> {
 public:
  ~CqvSysEnumPropertyTagsSTL() override {
    if (!this->owner_) delete this->collection_;
  }
  static HRESULT copy(ULONG* destination, const ULONG* source) {
    *destination = *source;
    return S_OK;
  }
  static void destroy(ULONG*) {}
};

// Names handed out as new BSTRs, which the receiver frees with SysFreeString.
template <class Collection>
class CqvSysEnumItemNamesSTL
    : public CZQComEnumOnSTL<IqvSysEnumStringList, &IID_IqvSysEnumStringList, BSTR,
                             CqvSysEnumItemNamesSTL<Collection>, Collection,
                             CZQComMultiThreadModelNoCS> {
 public:
  ~CqvSysEnumItemNamesSTL() override {
    if (!this->owner_) delete this->collection_;
  }
  static HRESULT copy(BSTR* destination, const zq::vul::WideString* source) {
    *destination = SysAllocString(source->c_str());
    return *destination != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static void destroy(BSTR* string) {
    SysFreeString(*string);
    *string = nullptr;
  }
};

using NameList = zq::vul::Vector<zq::vul::WideString>;

// Enumerators that take the collection over, with one reference for the caller. When the object
// cannot be made the HRESULT is thrown bare (as a long) and the caller keeps the collection.
IqvSysEnumPropertyTag* createTagEnumerator(std::unique_ptr<TagSet>& tags);
IqvSysEnumStringList* createNameEnumerator(std::unique_ptr<NameList>& names);

}  // namespace vexacpp
