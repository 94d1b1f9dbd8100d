// The host's enumerator interfaces: property tags and lists of strings.
#pragma once

#include "zqwinapi.h"

// {B21429CD-0DDD-48FA-9DDD-33A1CFA79CDE}
inline constexpr IID IID_IqvSysEnumPropertyTag = {
    0xB21429CD, 0x0DDD, 0x48FA, {0x9D, 0xDD, 0x33, 0xA1, 0xCF, 0xA7, 0x9C, 0xDE}};
// {FB09815D-7F02-459F-87B8-78227BE84126}
inline constexpr IID IID_IqvSysEnumStringList = {
    0xFB09815D, 0x7F02, 0x459F, {0x87, 0xB8, 0x78, 0x22, 0x7B, 0xE8, 0x41, 0x26}};

struct IqvSysEnumPropertyTag : public IUnknown {
  // Copies up to `count` tags; `fetched` may be null only when count is 1.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, ULONG* tags, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IqvSysEnumPropertyTag** clone) = 0;
};

struct IqvSysEnumStringList : public IUnknown {
  // Hands out a new BSTR per string, which the receiver frees with SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, BSTR* strings, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IqvSysEnumStringList** clone) = 0;
};
