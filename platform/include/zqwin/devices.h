// Files and device I/O, the registry, device installation (SetupDi) and the configuration
// manager (CM_*), as far as the system reaches them.
//
// See the Windows documentation; caveats of the stand-in:
// - they see the simulated machine of libzqplatform.so, not the host's devices;
// - CreateFileA opens device interface paths of present devices only (OPEN_EXISTING);
// - requests on a handle opened for overlapped I/O complete before DeviceIoControl returns unless
//   the machine is told to leave one pending; such a request stays outstanding, even after
//   CancelIoEx, until GetOverlappedResult waits for it or its handle is closed (a cancelled
//   request completes then, and one that a fault ends late fills the caller's buffer then).
#pragma once

#include "types.h"

// ---- files and device I/O ----
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_NOT_FOUND 1168u

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    LPVOID Pointer;
  };
  HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

ZQWIN_API HANDLE WINAPI CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode,
                                    LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                    DWORD flags, HANDLE templateFile);
ZQWIN_API BOOL WINAPI DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID input,
                                      DWORD inputSize, LPVOID output, DWORD outputSize,
                                      LPDWORD bytesReturned, LPOVERLAPPED overlapped);
ZQWIN_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD bytesRead,
                               LPOVERLAPPED overlapped);
ZQWIN_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD bytesWritten,
                                LPOVERLAPPED overlapped);
// Cancels the outstanding request of `overlapped` (all of the handle's for null); ERROR_NOT_FOUND
// when there is none.
ZQWIN_API BOOL WINAPI CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
ZQWIN_API BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped,
                                          LPDWORD bytesTransferred, BOOL wait);

// ---- registry ----
struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef LONG LSTATUS;
typedef DWORD REGSAM;
#define KEY_READ 0x20019u
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_BINARY 3u
#define REG_DWORD 4u

// These return the Windows error instead of setting the last error.
ZQWIN_API LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired,
                                       PHKEY result);
// A null data pointer asks for the size; ERROR_MORE_DATA with the size needed when it is too small.
ZQWIN_API LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved,
                                          LPDWORD type, BYTE* data, LPDWORD dataSize);
ZQWIN_API LSTATUS WINAPI RegCloseKey(HKEY key);

// ---- device installation ----
typedef HANDLE HDEVINFO;
typedef void* HWND;
typedef DWORD DEVINST;
typedef DEVINST* PDEVINST;
typedef DWORD CONFIGRET;

#define DIGCF_PRESENT 0x00000002u
#define DIGCF_DEVICEINTERFACE 0x00000010u
#define DICS_FLAG_GLOBAL 0x00000001u
#define DIREG_DEV 0x00000001u
#define SPDRP_ENUMERATOR_NAME 0x00000016u
#define SPDRP_ADDRESS 0x0000001Cu
#define ERROR_INVALID_DATA 13u
#define ERROR_INVALID_USER_BUFFER 1784u
#define ERROR_KEY_DOES_NOT_EXIST 0xE0000204u
#define ERROR_NO_SUCH_DEVINST 0xE000020Bu

#define CR_SUCCESS 0x00000000u
#define CR_INVALID_POINTER 0x00000003u
#define CR_INVALID_DEVNODE 0x00000005u
#define CR_NO_SUCH_DEVNODE 0x0000000Du
#define CR_BUFFER_SMALL 0x0000001Au

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;
  CHAR DevicePath[1];
};
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_A* PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32 && sizeof(SP_DEVINFO_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);

// The present device interfaces of a class, in device-tree order.
ZQWIN_API HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator,
                                               HWND parent, DWORD flags);
ZQWIN_API BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device,
                                                  const GUID* interfaceClass, DWORD memberIndex,
                                                  PSP_DEVICE_INTERFACE_DATA interfaceData);
// Fills the device information even when the detail buffer is missing or too small.
ZQWIN_API BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set,
                                                       PSP_DEVICE_INTERFACE_DATA interfaceData,
                                                       PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                                       DWORD detailSize, LPDWORD requiredSize,
                                                       PSP_DEVINFO_DATA device);
ZQWIN_API HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD scope,
                                           DWORD profile, DWORD keyType, REGSAM desired);
ZQWIN_API BOOL WINAPI SetupDiOpenDeviceInfoA(HDEVINFO set, LPCSTR instanceId, HWND parent,
                                             DWORD flags, PSP_DEVINFO_DATA device);
ZQWIN_API BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA device,
                                                        DWORD property, LPDWORD dataType,
                                                        BYTE* buffer, DWORD bufferSize,
                                                        LPDWORD requiredSize);
ZQWIN_API BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set);

ZQWIN_API CONFIGRET WINAPI CM_Get_Parent(PDEVINST parent, DEVINST device, ULONG flags);
ZQWIN_API CONFIGRET WINAPI CM_Get_Child(PDEVINST child, DEVINST device, ULONG flags);
ZQWIN_API CONFIGRET WINAPI CM_Get_Sibling(PDEVINST sibling, DEVINST device, ULONG flags);
// Copies the instance ID; no NUL when it fills the buffer exactly; CR_BUFFER_SMALL when longer.
ZQWIN_API CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST device, LPSTR buffer, ULONG bufferLength,
                                             ULONG flags);
