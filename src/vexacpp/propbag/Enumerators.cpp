// Creation of the two enumerators.
#include "vexacpp/propbag/Enumerators.h"

#include "vexacpp/HResultException.h"

namespace vexacpp {
namespace {

// Makes a COM enumerator around a collection of tags or names and passes the collection's
// ownership to it. A failed creation is thrown before any reference is taken.
template <class Enumerator, class Interface, class Collection>
Interface* createEnumerator(std::unique_ptr<Collection>& collection) {
  CZQComObject<Enumerator>* object = nullptr;
  const HRESULT created = CZQComObject<Enumerator>::CreateInstance(&object);
  if (FAILED(created)) throwBareHResult(created);
  object->AddRef();
  // Released only now that creation has succeeded; with a null owner, the enumerator's destructor
  // deletes the collection.
  object->init(nullptr, collection.release());
  return object;
}

}  // namespace

IqvSysEnumPropertyTag* createTagEnumerator(std::unique_ptr<TagSet>& tags) {
  return createEnumerator<CqvSysEnumPropertyTagsSTL<TagSet>, IqvSysEnumPropertyTag>(tags);
}

IqvSysEnumStringList* createNameEnumerator(std::unique_ptr<NameList>& names) {
  return createEnumerator<CqvSysEnumItemNamesSTL<NameList>, IqvSysEnumStringList>(names);
}

}  // namespace vexacpp
