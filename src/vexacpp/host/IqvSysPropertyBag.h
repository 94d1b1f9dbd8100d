// The host's property bag interfaces. Every version extends the one before it and all four share
// one method table.
#pragma once

#include "vexacpp/host/IqvSysEnum.h"
#include "zqwinapi.h"

// {3E2F201D-CABE-466F-93AE-502244C18DDE}
inline constexpr IID IID_IqvSysPropertyBag = {
    0x3E2F201D, 0xCABE, 0x466F, {0x93, 0xAE, 0x50, 0x22, 0x44, 0xC1, 0x8D, 0xDE}};
// {E275E061-297B-4463-A5F1-5D2D9D8F3898}
inline constexpr IID IID_IqvSysPropertyBag2 = {
    0xE275E061, 0x297B, 0x4463, {0xA5, 0xF1, 0x5D, 0x2D, 0x9D, 0x8F, 0x38, 0x98}};
// {B122AAB9-2F03-4E75-A0D1-A0F7C7DF2838}
inline constexpr IID IID_IqvSysPropertyBag3 = {
    0xB122AAB9, 0x2F03, 0x4E75, {0xA0, 0xD1, 0xA0, 0xF7, 0xC7, 0xDF, 0x28, 0x38}};
// {9F3973B1-2DAD-4ED7-98E5-DF0BDA39414C}
inline constexpr IID IID_IqvSysPropertyBag4 = {
    0x9F3973B1, 0x2DAD, 0x4ED7, {0x98, 0xE5, 0xDF, 0x0B, 0xDA, 0x39, 0x41, 0x4C}};

// The kind that GetValueKind reports for a tag. Reads and writes must match it exactly, since
// nothing is converted: a tag stored with SetInt32 (kind 2) answers GetUInt32 with QV_E_WRONG_KIND
// even when the number would fit. Calendar time has no kind of its own, because GetCalendarTime
// reads a timestamp (kind 7).
enum qvSysValueKind : ULONG {
  qvSysValueKindBool = 1,
  qvSysValueKindInt32 = 2,
  qvSysValueKindUInt32 = 3,
  qvSysValueKindDouble = 4,
  qvSysValueKindGuid = 5,
  qvSysValueKindString = 6,
  qvSysValueKindTimestampUTC = 7,
};

// A 64.64 fixed-point count of seconds since 1904-01-01 00:00:00 UTC; all zero: no time.
struct qvSysAttrTimestampUTC {
  // Counts units of 2^-64 second and is added to the signed seconds: half a second past the epoch
  // is {2^63, 0}, half a second before it {2^63, -1}.
  ULONGLONG fraction;
  LONGLONG seconds;
};
// Callers fill and read this struct through a pointer, so padding or a changed field would break
// the agreed layout.
static_assert(sizeof(qvSysAttrTimestampUTC) == 16);

// Local calendar time; all six fields -1 when no time is available.
struct qvSysAttrCalendarTime {
  LONG year;
  LONG month;
  LONG day;
  LONG hour;
  LONG minute;
  LONG second;
};

struct IqvSysPropertyBag : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumTags(IqvSysEnumPropertyTag** tags) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE HasTag(ULONG tag) = 0;                       // 4
  virtual HRESULT STDMETHODCALLTYPE GetValueKind(ULONG tag, ULONG* kind) = 0;    // 5
  virtual HRESULT STDMETHODCALLTYPE RemoveTag(ULONG tag) = 0;                    // 6
  virtual HRESULT STDMETHODCALLTYPE RemoveAll() = 0;                             // 7
  virtual HRESULT STDMETHODCALLTYPE SetBool(ULONG tag, BOOL value) = 0;          // 8
  virtual HRESULT STDMETHODCALLTYPE SetInt32(ULONG tag, LONG value) = 0;         // 9
  virtual HRESULT STDMETHODCALLTYPE SetUInt32(ULONG tag, ULONG value) = 0;       // 10
  virtual HRESULT STDMETHODCALLTYPE SetDouble(ULONG tag, double value) = 0;      // 11
  virtual HRESULT STDMETHODCALLTYPE SetGuid(ULONG tag, const GUID* value) = 0;   // 12
  virtual HRESULT STDMETHODCALLTYPE SetString(ULONG tag, LPCWSTR value) = 0;     // 13
  virtual HRESULT STDMETHODCALLTYPE SetCalendarTime(ULONG tag,
                                                    const qvSysAttrCalendarTime* value) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE GetBool(ULONG tag, BOOL* value) = 0;                      // 15
  virtual HRESULT STDMETHODCALLTYPE GetInt32(ULONG tag, LONG* value) = 0;                     // 16
  virtual HRESULT STDMETHODCALLTYPE GetUInt32(ULONG tag, ULONG* value) = 0;                   // 17
  virtual HRESULT STDMETHODCALLTYPE GetDouble(ULONG tag, double* value) = 0;                  // 18
  virtual HRESULT STDMETHODCALLTYPE GetGuid(ULONG tag, GUID* value) = 0;                      // 19
  virtual HRESULT STDMETHODCALLTYPE GetString(ULONG tag, BSTR* value) = 0;                    // 20
  virtual HRESULT STDMETHODCALLTYPE GetCalendarTime(ULONG tag,
                                                    qvSysAttrCalendarTime* value) = 0;  // 21
};

struct IqvSysPropertyBag2 : public IqvSysPropertyBag {
  virtual HRESULT STDMETHODCALLTYPE Clone(IqvSysPropertyBag** clone) = 0;                // 22
  virtual HRESULT STDMETHODCALLTYPE ClearModifiedTags() = 0;                             // 23
  virtual HRESULT STDMETHODCALLTYPE EnumModifiedTags(IqvSysEnumPropertyTag** tags) = 0;  // 24
  virtual HRESULT STDMETHODCALLTYPE GetTimestampUTC(ULONG tag,
                                                    qvSysAttrTimestampUTC* value) = 0;  // 25
};

struct IqvSysPropertyBag3 : public IqvSysPropertyBag2 {
  virtual HRESULT STDMETHODCALLTYPE SetTimestampUTC(ULONG tag,
                                                    const qvSysAttrTimestampUTC* value) = 0;  // 26
  virtual HRESULT STDMETHODCALLTYPE Lock() = 0;                                               // 27
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;                                             // 28
};

struct IqvSysPropertyBag4 : public IqvSysPropertyBag3 {
  virtual HRESULT STDMETHODCALLTYPE ClearModifiedTag(ULONG tag, BOOL* anyStillMarked) = 0;  // 29
  virtual HRESULT STDMETHODCALLTYPE MarkTagModified(ULONG tag) = 0;                         // 30
};
