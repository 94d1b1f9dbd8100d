// The host's expert interfaces, and the two host interfaces that the expert calls.
#pragma once

#include "vexacpp/host/IqvSysEnum.h"
#include "vexacpp/host/IqvSysPropertyBag.h"
#include "zqwinapi.h"

// {9C257614-172D-4D5D-81BB-3D4F72BD30A4}
inline constexpr IID IID_IqvSysExpertInfo = {
    0x9C257614, 0x172D, 0x4D5D, {0x81, 0xBB, 0x3D, 0x4F, 0x72, 0xBD, 0x30, 0xA4}};
// {B259235B-6978-4402-8910-E19E1295F326}
inline constexpr IID IID_IqvSysExpert = {
    0xB259235B, 0x6978, 0x4402, {0x89, 0x10, 0xE1, 0x9E, 0x12, 0x95, 0xF3, 0x26}};
// {CF3357AD-3023-4121-A60E-2FF9B3A87BEE}
inline constexpr IID IID_IqvSysExpert2 = {
    0xCF3357AD, 0x3023, 0x4121, {0xA6, 0x0E, 0x2F, 0xF9, 0xB3, 0xA8, 0x7B, 0xEE}};
// {C20E7758-0346-431A-A411-BF7C1E736A60}
inline constexpr IID IID_IqvSysExpertPlugPlay = {
    0xC20E7758, 0x0346, 0x431A, {0xA4, 0x11, 0xBF, 0x7C, 0x1E, 0x73, 0x6A, 0x60}};
// {8862BB0E-7B94-4E93-82EE-B6CF158A6518}
inline constexpr IID IID_IqvSysExpertDiagnostic = {
    0x8862BB0E, 0x7B94, 0x4E93, {0x82, 0xEE, 0xB6, 0xCF, 0x15, 0x8A, 0x65, 0x18}};
// Identifiers of the two interfaces that the host implements; the expert only calls them.
// {9421FAEB-5990-430C-B719-A745E358A34B}
inline constexpr IID IID_IqvSysPropertyBagCollection = {
    0x9421FAEB, 0x5990, 0x430C, {0xB7, 0x19, 0xA7, 0x45, 0xE3, 0x58, 0xA3, 0x4B}};
// {CD456900-45CB-4AAB-B1BA-36F18B4FAFF0}
inline constexpr IID IID_IqvSysExpertPlugPlaySink = {
    0xCD456900, 0x45CB, 0x4AAB, {0xB1, 0xBA, 0x36, 0xF1, 0x8B, 0x4F, 0xAF, 0xF0}};

// The host's collection of bags; the expert calls only Add (slot 5).
struct IqvSysPropertyBagCollection : public IUnknown {
  // The expert calls neither this method nor GetItem, yet both must stay declared: they hold slots
  // 3 and 4 of the virtual table. Without them Add would move from 5 to 3, and calling it would
  // land in the host's GetCount.
  virtual HRESULT STDMETHODCALLTYPE GetCount(ULONG* count) = 0;                         // 3
  virtual HRESULT STDMETHODCALLTYPE GetItem(ULONG index, IqvSysPropertyBag** bag) = 0;  // 4
  // Takes its own reference to the bag.
  virtual HRESULT STDMETHODCALLTYPE Add(IqvSysPropertyBag* bag) = 0;  // 5
};

struct IqvSysEnumStringList;

// The host's sink for notifications, called from a worker thread.
struct IqvSysExpertPlugPlaySink : public IUnknown {
  // By the COM rules both pointers are only lent for the call: a receiver that keeps one after
  // returning takes its own reference with AddRef.
  virtual HRESULT STDMETHODCALLTYPE Notify(IUnknown* sender, ULONG kind,
                                           IqvSysEnumStringList* itemNames) = 0;  // 3
};

// The numbers beside the methods are virtual table slots. IUnknown fills 0 to 2, so the first
// method here is 3. Order and signatures are a binary contract with the host: inserting, removing
// or swapping a method changes what a call through a given slot reaches.
struct IqvSysExpertInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetId(GUID* id) = 0;            // 3
  // By COM convention the caller owns the BSTR it receives and frees it with SysFreeString; the
  // same holds for the version and the prefix.
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;        // 4
  virtual HRESULT STDMETHODCALLTYPE GetVersion(BSTR* version) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE GetPrefix(BSTR* prefix) = 0;    // 6
};

struct IqvSysExpert : public IqvSysExpertInfo {
  virtual HRESULT STDMETHODCALLTYPE Initialize() = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;    // 8
  // The caller supplies the collection, and bags go into it through Add. As Add takes a reference
  // of its own, the expert still has to release the one it holds.
  virtual HRESULT STDMETHODCALLTYPE
  GetPropertyBags(IqvSysPropertyBagCollection* collection) = 0;                      // 9
  virtual HRESULT STDMETHODCALLTYPE GetItemNames(IqvSysEnumStringList** names) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE GetPropertyBag(LPCWSTR itemName,
                                                   IqvSysPropertyBag** bag) = 0;  // 11
  // `tags` is a bare pointer, so `tagCount` is the only bound on how many tags may be read from
  // it.
  virtual HRESULT STDMETHODCALLTYPE RefreshPropertyBag(LPCWSTR itemName, ULONG tagCount,
                                                       const ULONG* tags, BOOL option,
                                                       IqvSysPropertyBag** bag) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE Execute() = 0;                                    // 13
};

// The slots go on from the bases: 3 of IUnknown, 4 of IqvSysExpertInfo and 7 of IqvSysExpert make
// 14 the first one here. A method added to either expert base would shift these three.
struct IqvSysExpert2 : public IqvSysExpert {
  virtual HRESULT STDMETHODCALLTYPE QueryText(LPCWSTR first, LPCWSTR second, ULONG selector,
                                              BOOL* found,
                                              BSTR* text) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE ValidateProperties(LPCWSTR itemName, IqvSysPropertyBag* bag,
                                                       IqvSysEnumPropertyTag** acceptedTags,
                                                       BSTR* message) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE ApplyProperties(LPCWSTR itemName, IqvSysPropertyBag* bag,
                                                    BOOL* flag) = 0;  // 16
};

struct IqvSysExpertPlugPlay : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSink(IqvSysExpertPlugPlaySink* sink) = 0;  // 3
};

// Derives from IUnknown directly, so its slots start again at 3, where IqvSysExpertInfo has GetId
// and IqvSysExpertPlugPlay has SetSink. A pointer to one of these interfaces must therefore come
// from QueryInterface, not from reinterpreting another.
struct IqvSysExpertDiagnostic : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RunDiagnostic(LPCWSTR name, ULONG mode) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE RunDiagnosticWithReport(LPCWSTR name, ULONG mode,
                                                            BSTR* report) = 0;            // 4
  virtual HRESULT STDMETHODCALLTYPE GetDiagnosticReport(LPCWSTR name, BSTR* report) = 0;  // 5
};
