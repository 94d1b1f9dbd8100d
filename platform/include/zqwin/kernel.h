// Kernel objects: handles, critical sections, events, threads, structured exceptions, debug output.
//
// See the Windows documentation; caveats of the stand-in:
// - handles are checked on every call; an unknown or closed handle fails with ERROR_INVALID_HANDLE;
// - events are unnamed only (a named event fails with ERROR_NOT_SUPPORTED);
// - there is no structured exception handling: RaiseException plays the debugger for the
//   thread-naming code (the name is recorded), then offers the exception to the vectored
//   handlers; one that does not continue execution leaves it unhandled, which ends the process.
#pragma once

#include "types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_FAILED 0xFFFFFFFFu

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define EXCEPTION_EXECUTE_HANDLER 1
#define STATUS_NO_MEMORY 0xC0000017u

ZQWIN_API BOOL WINAPI CloseHandle(HANDLE object);

// Waits for an event or a thread; WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error.
ZQWIN_API DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);

// A re-entrant lock held by value. Its storage is opaque to the system.
struct CRITICAL_SECTION {
  alignas(16) unsigned char Opaque[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

ZQWIN_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
// FALSE with ERROR_NOT_ENOUGH_MEMORY when the system has no resources for the lock.
ZQWIN_API BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section,
                                                            DWORD spinCount);
ZQWIN_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
ZQWIN_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
ZQWIN_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
ZQWIN_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);

// Null with the last error when the system refuses the event.
ZQWIN_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                     BOOL initialState, LPCSTR name);
ZQWIN_API BOOL WINAPI SetEvent(HANDLE event);
ZQWIN_API BOOL WINAPI ResetEvent(HANDLE event);

// The runtime library's thread creation: 0 on failure (errno set, last error from the system).
typedef unsigned(WINAPI* _beginthreadex_proc_type)(void* argument);
ZQWIN_API uintptr_t _beginthreadex(void* security, unsigned stackSize,
                                   _beginthreadex_proc_type start, void* argument,
                                   unsigned initFlag, unsigned* threadId);
ZQWIN_API DWORD WINAPI GetCurrentThreadId(void);
ZQWIN_API HANDLE WINAPI GetCurrentThread(void);
ZQWIN_API int WINAPI GetThreadPriority(HANDLE thread);
ZQWIN_API BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
ZQWIN_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
#define STILL_ACTIVE 259u

// Thread-local slots: an index from TlsAlloc names one pointer-sized value per thread.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
ZQWIN_API DWORD WINAPI TlsAlloc(void);
ZQWIN_API BOOL WINAPI TlsFree(DWORD index);
ZQWIN_API LPVOID WINAPI TlsGetValue(DWORD index);
ZQWIN_API BOOL WINAPI TlsSetValue(DWORD index, LPVOID value);

ZQWIN_API void WINAPI RaiseException(DWORD code, DWORD flags, DWORD argumentCount,
                                     const ULONG_PTR* arguments);

#define EXCEPTION_CONTINUE_EXECUTION (-1)
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_MAXIMUM_PARAMETERS 15

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
struct CONTEXT;
struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};
typedef LONG(CALLBACK* PVECTORED_EXCEPTION_HANDLER)(EXCEPTION_POINTERS* exception);

// Handlers that RaiseException offers its exceptions to; `first` puts it before the others.
ZQWIN_API PVOID WINAPI AddVectoredExceptionHandler(ULONG first,
                                                   PVECTORED_EXCEPTION_HANDLER handler);
ZQWIN_API ULONG WINAPI RemoveVectoredExceptionHandler(PVOID handle);

// Writes the text to standard error (unless the simulated machine keeps it quiet) and records it.
ZQWIN_API void WINAPI OutputDebugStringA(LPCSTR text);

// ---- dynamic libraries ----
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

// Marks a library for thread notifications to be left out. The stand-in's libraries get none
// anyway; it records the call and succeeds.
ZQWIN_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);

// What a plug-in library exports for its host.
#define ZQ_DLL_EXPORT extern "C" __attribute__((visibility("default")))
// The library's entry routine: called by the loader as the library is loaded and unloaded.
#define ZQ_DLL_ENTRY_POINT extern "C" __attribute__((visibility("hidden")))
