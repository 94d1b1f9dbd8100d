/* A kernel-mode test driver for the chassis: it answers the driver call protocol on both device
   interfaces for a chassis that its installer describes under the device's hardware key, keeps
   the element states in memory for its lifetime, and registers for notifications as the
   transport asks. Every request is checked for its input and output sizes before use; nothing is
   allocated in the request path.

   The chassis, value "Chassis" (REG_BINARY) of the hardware key: a u32 element count, then per
   element a u32 description size, the description in the protocol's layout and a u64 mask of its
   active states (state s in bit s).

   Faults, value "Faults" (REG_BINARY, optional): records of twelve u32, as the simulated
   machine's faults: interface (0 any, 1 enumerator, 2 element), method, element, state (each
   0xFFFFFFFF for any), whether a driver status is given, that status, an NTSTATUS that fails the
   request (0 none), whether the request is left pending until cancelled, whether a cancellation
   ends it late (a while later it completes successfully, its response filled with
   ZQSIM_LATE_CANARY and a driver status of 0, as a driver that ignores the cancellation does), the
   bytes reported of the response (0xFFFFFFFF: all), the remaining matches (0xFFFFFFFF: always)
   and the matching requests let pass before it applies. The first fault that matches applies.

   Each interface is a device object of its own, as a driver with one device per interface is: the
   enumerator is the function device attached to the device stack, the element interface a named
   device that its interface's link leads to. A request is served by the interface whose handle it
   comes on; a request of the other interface is refused with STATUS_INVALID_DEVICE_REQUEST.
   (Wine links an interface with a reference string to the device stack under its whole name, so
   a reference string cannot tell the interfaces apart there.) */
#include <ntddk.h>
#include <initguid.h>

#include "zqprotocol/zqlyxdrvProtocol.h"
#include "zqsim/late_completion.h"

DEFINE_GUID(kEnumeratorInterface, 0xD0CCAC84, 0x3D6F, 0x4A9C, 0xB1, 0x01, 0xE3, 0x3C, 0xD2, 0x02,
            0x4B, 0x85);
DEFINE_GUID(kElementInterface, 0x988B9D3C, 0xA35E, 0x4A71, 0x83, 0x3A, 0x27, 0x08, 0xA8, 0xB1, 0xCF,
            0x4A);

/* Declared here: the DDK headers of the cross toolchain lack them. */
NTSTATUS NTAPI MmCopyVirtualMemory(PEPROCESS from, PVOID fromAddress, PEPROCESS to, PVOID toAddress,
                                   SIZE_T size, KPROCESSOR_MODE mode, PSIZE_T copied);
NTKERNELAPI HANDLE NTAPI PsGetThreadProcessId(PETHREAD thread);
NTKERNELAPI PEPROCESS NTAPI IoGetRequestorProcess(PIRP irp);
NTSYSAPI NTSTATUS NTAPI ZwDuplicateObject(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess,
                                          PHANDLE target, ACCESS_MASK access, ULONG attributes,
                                          ULONG options);
NTSYSAPI NTSTATUS NTAPI ZwSetEvent(HANDLE event, PLONG previous);
#define PROCESS_VM_OPERATION 0x0008
#define PROCESS_VM_WRITE 0x0020

#define TAG 0x6474715Au /* "Zqtd" */
#define DRIVER_INVALID_PARAMETER (-52005)
#define MAX_ELEMENTS 8192
#define MAX_HELD 32
#define MAX_FAULTS 16
#define FAULT_FIELDS 12
#define ANY 0xFFFFFFFFu
/* How long a cancelled request that a fault ends late stays with the driver, in 100 ns. */
#define LATE_DELAY (-200LL * 10000)

enum { ENUMERATOR = 1, ELEMENT = 2 };

typedef struct {
  ULONG size;
  UCHAR* description;
  ULONG states;
  ULONG kind;
  ULONG64 active;
} Element;

typedef struct {
  ULONG onInterface, method, element, state, hasStatus;
  LONG status;
  ULONG failure, pending, late, bytes, times, after;
} Fault;

typedef struct Chassis Chassis;

/* The extension of each device object of a chassis: the interface that it serves. */
typedef struct {
  ULONG which;
  Chassis* chassis;
} Endpoint;

struct Chassis {
  Endpoint endpoint;      /* the function device's: the enumerator */
  DEVICE_OBJECT* element; /* the element interface's device */
  UNICODE_STRING elementName;
  WCHAR elementNameText[48];
  DEVICE_OBJECT* lower;
  UNICODE_STRING enumeratorLink, elementLink;
  KSPIN_LOCK lock; /* the states and the held requests */
  UCHAR* chassis;  /* the value as read, which the elements point into */
  ULONG count;
  Element* elements;
  ULONG64 nextCookie;
  IRP* held[MAX_HELD]; /* requests kept pending: registrations and what a fault pends */
  ULONG64 cookies
      [MAX_HELD]; /* a registration's cookie; 0 for a request that only a cancellation ends */
  Fault faults[MAX_FAULTS];
  ULONG faultCount;
};

static Chassis* chassisOf(DEVICE_OBJECT* device) {
  return ((Endpoint*)device->DeviceExtension)->chassis;
}

static const ULONG kEnumeratorRequest[] = ZQLYXDRV_ENUMERATOR_REQUEST_SIZES;
static const ULONG kEnumeratorResponse[] = ZQLYXDRV_ENUMERATOR_RESPONSE_SIZES;
static const ULONG kElementRequest[] = ZQLYXDRV_ELEMENT_REQUEST_SIZES;
static const ULONG kElementResponse[] = ZQLYXDRV_ELEMENT_RESPONSE_SIZES;

static ULONG u32At(const UCHAR* bytes, ULONG offset) {
  return bytes[offset] | (ULONG)bytes[offset + 1] << 8 | (ULONG)bytes[offset + 2] << 16 |
         (ULONG)bytes[offset + 3] << 24;
}
static ULONG64 u64At(const UCHAR* bytes, ULONG offset) {
  return u32At(bytes, offset) | (ULONG64)u32At(bytes, offset + 4) << 32;
}
static void putU32(UCHAR* bytes, ULONG offset, ULONG value) {
  RtlCopyMemory(bytes + offset, &value, 4);
}
static void putU64(UCHAR* bytes, ULONG offset, ULONG64 value) {
  RtlCopyMemory(bytes + offset, &value, 8);
}

static NTSTATUS complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* Under Wine a driver runs in a process of its own (winedevice.exe), which has a user-mode PEB:
   its loader list leads to ntdll's NtWriteVirtualMemory, which a driver cannot import. */
typedef NTSTATUS(NTAPI* WriteVirtualMemory)(HANDLE, PVOID, const void*, SIZE_T, SIZE_T*);
static WriteVirtualMemory wineWriteVirtualMemory(void) {
  static const char wanted[] = "NtWriteVirtualMemory";
  UCHAR* peb = (UCHAR*)__readgsqword(0x60);
  LIST_ENTRY* head = (LIST_ENTRY*)(*(UCHAR**)(peb + 0x18) + 0x10); /* Ldr->InLoadOrderModuleList */
  for (LIST_ENTRY* entry = head->Flink; entry != head; entry = entry->Flink) {
    UNICODE_STRING* name = (UNICODE_STRING*)((UCHAR*)entry + 0x58); /* BaseDllName */
    if (name->Length != 18 || (name->Buffer[0] | 0x20) != 'n' || (name->Buffer[1] | 0x20) != 't' ||
        (name->Buffer[2] | 0x20) != 'd' || (name->Buffer[3] | 0x20) != 'l')
      continue;
    UCHAR* base = *(UCHAR**)((UCHAR*)entry + 0x30); /* DllBase */
    UCHAR* exports = base + u32At(base + u32At(base, 0x3C), 0x88);
    const ULONG* names = (const ULONG*)(base + u32At(exports, 0x20));
    const USHORT* ordinals = (const USHORT*)(base + u32At(exports, 0x24));
    const ULONG* functions = (const ULONG*)(base + u32At(exports, 0x1C));
    for (ULONG i = 0, n = u32At(exports, 0x18); i < n; ++i) {
      const char* exported = (const char*)(base + names[i]);
      ULONG k = 0;
      while (wanted[k] != 0 && exported[k] == wanted[k]) ++k;
      if (wanted[k] == 0 && exported[k] == 0)
        return (WriteVirtualMemory)(base + functions[ordinals[i]]);
    }
  }
  return NULL;
}

/* A handle to the process that made the request, found by its requesting thread. */
static NTSTATUS openRequestor(IRP* irp, ACCESS_MASK access, HANDLE* process) {
  OBJECT_ATTRIBUTES attributes;
  CLIENT_ID client = {irp->Tail.Overlay.Thread ? PsGetThreadProcessId(irp->Tail.Overlay.Thread)
                                               : PsGetCurrentProcessId(),
                      NULL};
  InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
  return ZwOpenProcess(process, access, &attributes, &client);
}

/* Writes bytes into the requesting process at `address`, which the request names. */
static NTSTATUS writeToRequestor(IRP* irp, ULONG64 address, const void* bytes, SIZE_T size) {
  SIZE_T copied = 0;
  NTSTATUS status =
      MmCopyVirtualMemory(PsGetCurrentProcess(), (PVOID)bytes, IoGetRequestorProcess(irp),
                          (PVOID)(ULONG_PTR)address, size, UserMode, &copied);
  if (status != STATUS_NOT_IMPLEMENTED) return status;
  /* Wine: through a handle to the requestor. */
  static WriteVirtualMemory write;
  if (write == NULL) write = wineWriteVirtualMemory();
  if (write == NULL || irp->Tail.Overlay.Thread == NULL) return STATUS_NOT_IMPLEMENTED;
  HANDLE process;
  status = openRequestor(irp, PROCESS_VM_WRITE | PROCESS_VM_OPERATION, &process);
  if (!NT_SUCCESS(status)) return status;
  status = write(process, (PVOID)(ULONG_PTR)address, bytes, size, &copied);
  ZwClose(process);
  return status;
}

/* Signals an event of the requesting process. */
static NTSTATUS signalRequestorEvent(IRP* irp, ULONG64 event) {
  HANDLE process, local;
  NTSTATUS status = openRequestor(irp, PROCESS_DUP_HANDLE, &process);
  if (!NT_SUCCESS(status)) return status;
  status = ZwDuplicateObject(process, (HANDLE)(ULONG_PTR)event, NtCurrentProcess(), &local,
                             EVENT_MODIFY_STATE, 0, 0);
  ZwClose(process);
  if (!NT_SUCCESS(status)) return status;
  status = ZwSetEvent(local, NULL);
  ZwClose(local);
  return status;
}

/* Switches one state as hardware does: on a multi-state element, switching a state on switches
   the others off. */
static void switchState(Element* element, ULONG state, BOOLEAN on) {
  if (on && element->kind == ZQLYXDRV_ELEMENT_KIND_MULTI_STATE) element->active = 0;
  if (on)
    element->active |= 1ull << state;
  else
    element->active &= ~(1ull << state);
}

/* The driver status of an enumerator method; fills the response's other fields. */
static LONG enumerator(Chassis* chassis, IRP* irp, ULONG method, const UCHAR* in, UCHAR* out) {
  if (method == ZQLYXDRV_GET_ELEMENT_COUNT) {
    putU32(out, 0, chassis->count);
    return 0;
  }
  const ULONG index = u32At(in, 0);
  if (method == ZQLYXDRV_GET_ELEMENT_DESCRIPTION_SIZE) {
    putU32(out, 0, index < chassis->count ? chassis->elements[index].size : 0);
    return index < chassis->count ? 0 : DRIVER_INVALID_PARAMETER;
  }
  if (index >= chassis->count) return DRIVER_INVALID_PARAMETER;
  const ULONG64 address = u64At(in, 8);
  if (address == 0) return DRIVER_INVALID_PARAMETER;
  const Element* element = &chassis->elements[index];
  return NT_SUCCESS(writeToRequestor(irp, address, element->description, element->size))
             ? 0
             : DRIVER_INVALID_PARAMETER;
}

static LONG element(Chassis* chassis, ULONG method, const UCHAR* in, UCHAR* out) {
  KIRQL irql;
  LONG status = 0;
  KeAcquireSpinLock(&chassis->lock, &irql);
  if (method == ZQLYXDRV_ELEMENT_OPERATION_3) {
    for (ULONG e = 0; e < chassis->count; ++e) chassis->elements[e].active = 0;
  } else {
    const ULONG index = u32At(in, 0);
    const ULONG state = method <= ZQLYXDRV_ELEMENT_OPERATION_2 ? u32At(in, 4) : 0;
    Element* target = index < chassis->count ? &chassis->elements[index] : NULL;
    if (target == NULL || (method <= ZQLYXDRV_ELEMENT_OPERATION_2 && state >= target->states)) {
      if (method == ZQLYXDRV_GET_ELEMENT_STATE) putU32(out, 0, 0);
      if (method == ZQLYXDRV_ELEMENT_OPERATION_5) putU64(out, 0, 0);
      status = DRIVER_INVALID_PARAMETER;
    } else if (method == ZQLYXDRV_GET_ELEMENT_STATE) {
      putU32(out, 0, (target->active >> state) & 1 ? 1 : 0);
    } else if (method == ZQLYXDRV_SET_ELEMENT_STATE) {
      switchState(target, state, u32At(in, 8) != 0);
    } else if (method == ZQLYXDRV_ELEMENT_OPERATION_2) {
      switchState(target, state, !((target->active >> state) & 1));
    } else if (method == ZQLYXDRV_ELEMENT_OPERATION_4) {
      target->active = 0;
    } else {
      putU64(out, 0, target->active);
    }
  }
  KeReleaseSpinLock(&chassis->lock, irql);
  return status;
}

/* A request that a fault ends late keeps its response size in DriverContext[0] (0: it ends at
   once when cancelled) and its work item in DriverContext[1]. */
static ULONG lateResponseSize(IRP* irp) {
  return (ULONG)(ULONG_PTR)irp->Tail.Overlay.DriverContext[0];
}

/* The late end of a cancelled request: a while later it completes successfully, its response
   filled with the canary, so that the I/O manager copies the canary into the caller's buffer. */
static void NTAPI completeLate(DEVICE_OBJECT* device, PVOID context) {
  (void)device;
  IRP* irp = context;
  LARGE_INTEGER delay;
  delay.QuadPart = LATE_DELAY;
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  const ULONG size = lateResponseSize(irp);
  UCHAR* buffer = irp->AssociatedIrp.SystemBuffer;
  for (ULONG offset = 0; offset + 4 < size; offset += 4) putU32(buffer, offset, ZQSIM_LATE_CANARY);
  putU32(buffer, size - 4, 0);
  IoFreeWorkItem(irp->Tail.Overlay.DriverContext[1]);
  complete(irp, STATUS_SUCCESS, size);
}

/* Ends a held request that a cancellation or a close picked: at once as cancelled, or late. */
static void endCancelled(DEVICE_OBJECT* device, IRP* irp) {
  PIO_WORKITEM item = lateResponseSize(irp) != 0 ? IoAllocateWorkItem(device) : NULL;
  if (item == NULL) {
    complete(irp, STATUS_CANCELLED, 0);
    return;
  }
  irp->Tail.Overlay.DriverContext[1] = item;
  IoQueueWorkItem(item, completeLate, DelayedWorkQueue, irp);
}

/* The cancel routine of a held request: it leaves the driver's table and ends. */
static void cancelHeld(DEVICE_OBJECT* device, IRP* irp) {
  Chassis* chassis = chassisOf(device);
  KIRQL irql;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&chassis->lock, &irql);
  for (int i = 0; i < MAX_HELD; ++i)
    if (chassis->held[i] == irp) chassis->held[i] = NULL;
  KeReleaseSpinLock(&chassis->lock, irql);
  endCancelled(device, irp);
}

/* Keeps a request with the driver, pending until a stop names its cookie or it is cancelled: a
   registration gets a new cookie in *cookie, a request that a fault pends none; one that a fault
   ends late keeps the size of the response that it fills then (lateSize; 0 for any other). Returns
   what its dispatch returns: STATUS_PENDING, with *cookie 0 when the request was cancelled before
   its cancel routine was in place, or the failure that completed it when no room is left. */
static NTSTATUS hold(Chassis* chassis, IRP* irp, BOOLEAN registration, ULONG lateSize,
                     ULONG64* cookie) {
  irp->Tail.Overlay.DriverContext[0] = (PVOID)(ULONG_PTR)lateSize;
  KIRQL irql;
  int slot = -1;
  *cookie = 0;
  KeAcquireSpinLock(&chassis->lock, &irql);
  for (int i = 0; i < MAX_HELD && slot < 0; ++i)
    if (chassis->held[i] == NULL) slot = i;
  if (slot >= 0) {
    chassis->held[slot] = irp;
    chassis->cookies[slot] = registration ? ++chassis->nextCookie : 0;
    *cookie = chassis->cookies[slot];
  }
  KeReleaseSpinLock(&chassis->lock, irql);
  if (slot < 0) return complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, cancelHeld);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
    KeAcquireSpinLock(&chassis->lock, &irql);
    chassis->held[slot] = NULL;
    KeReleaseSpinLock(&chassis->lock, irql);
    *cookie = 0;
    complete(irp, STATUS_CANCELLED, 0);
  }
  return STATUS_PENDING;
}

/* A registration stores a new cookie at the address that it names, signals the event that it
   names and stays with the driver until a stop names its cookie (or it is cancelled). */
static NTSTATUS startNotification(Chassis* chassis, IRP* irp, ULONG inSize) {
  const UCHAR* in = irp->AssociatedIrp.SystemBuffer;
  if (inSize != ZQXALT_START_NOTIFICATION_REQUEST_SIZE || in == NULL || u64At(in, 0) == 0)
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  const ULONG64 cookieSlot = u64At(in, 0),
                event = u64At(in, 8); /* read while the request is still ours */
  ULONG64 cookie;
  const NTSTATUS status = hold(chassis, irp, TRUE, 0, &cookie);
  if (cookie != 0) {
    writeToRequestor(irp, cookieSlot, &cookie, sizeof cookie);
    signalRequestorEvent(irp, event);
  }
  return status;
}

static NTSTATUS stopNotification(Chassis* chassis, IRP* irp, ULONG inSize) {
  const UCHAR* in = irp->AssociatedIrp.SystemBuffer;
  if (inSize != ZQXALT_STOP_NOTIFICATION_REQUEST_SIZE || in == NULL)
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  const ULONG64 cookie = u64At(in, 0);
  IRP* registration = NULL;
  KIRQL irql;
  KeAcquireSpinLock(&chassis->lock, &irql);
  for (int i = 0; i < MAX_HELD && registration == NULL; ++i)
    if (chassis->held[i] != NULL && cookie != 0 && chassis->cookies[i] == cookie) {
      registration = chassis->held[i];
      chassis->held[i] = NULL;
    }
  KeReleaseSpinLock(&chassis->lock, irql);
  if (registration == NULL || IoSetCancelRoutine(registration, NULL) == NULL)
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  complete(registration, STATUS_SUCCESS, 0);
  return complete(irp, STATUS_SUCCESS, 0);
}

/* The first fault that matches all of its keys, counting down its remaining times; its copy. */
static BOOLEAN matchFault(Chassis* chassis, ULONG which, ULONG method, const UCHAR* in,
                          Fault* matched) {
  BOOLEAN found = FALSE;
  KIRQL irql;
  KeAcquireSpinLock(&chassis->lock, &irql);
  for (ULONG i = 0; i < chassis->faultCount && !found; ++i) {
    Fault* fault = &chassis->faults[i];
    const BOOLEAN hasElement = which == ELEMENT ? method != ZQLYXDRV_ELEMENT_OPERATION_3
                                                : method != ZQLYXDRV_GET_ELEMENT_COUNT;
    const BOOLEAN hasState = which == ELEMENT && method <= ZQLYXDRV_ELEMENT_OPERATION_2;
    if (fault->times == 0 || (fault->onInterface != 0 && fault->onInterface != which) ||
        (fault->method != ANY && fault->method != method) ||
        (fault->element != ANY && (!hasElement || u32At(in, 0) != fault->element)) ||
        (fault->state != ANY && (!hasState || u32At(in, 4) != fault->state)))
      continue;
    if (fault->after > 0) {
      --fault->after;
      continue;
    }
    if (fault->times != ANY) --fault->times;
    *matched = *fault;
    found = TRUE;
  }
  KeReleaseSpinLock(&chassis->lock, irql);
  return found;
}

/* Whether a request of this code and input size is one of an interface's methods. */
static BOOLEAN isMethodOf(ULONG which, ULONG method, ULONG inSize) {
  return which == ENUMERATOR
             ? method < ZQLYXDRV_ENUMERATOR_METHODS && inSize == kEnumeratorRequest[method]
             : method < ZQLYXDRV_ELEMENT_METHODS && inSize == kElementRequest[method];
}

static NTSTATUS control(DEVICE_OBJECT* device, IRP* irp) {
  const ULONG which = ((Endpoint*)device->DeviceExtension)->which;
  Chassis* chassis = chassisOf(device);
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (code == ZQXALT_IOCTL_START_NOTIFICATION) return startNotification(chassis, irp, inSize);
  if (code == ZQXALT_IOCTL_STOP_NOTIFICATION) return stopNotification(chassis, irp, inSize);
  const ULONG method = (code - ZQLYXDRV_CONTROL_CODE(0)) / 4;
  const ULONG methods =
      which == ENUMERATOR ? ZQLYXDRV_ENUMERATOR_METHODS : ZQLYXDRV_ELEMENT_METHODS;
  if (code < ZQLYXDRV_CONTROL_CODE(0) || (code - ZQLYXDRV_CONTROL_CODE(0)) % 4 != 0 ||
      method >= methods ||
      (!isMethodOf(which, method, inSize) &&
       isMethodOf(which == ENUMERATOR ? ELEMENT : ENUMERATOR, method, inSize)))
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  if (!isMethodOf(which, method, inSize)) return complete(irp, STATUS_INVALID_PARAMETER, 0);
  const ULONG responseSize =
      which == ENUMERATOR ? kEnumeratorResponse[method] : kElementResponse[method];
  if (outSize < responseSize) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
  UCHAR request[24];
  UCHAR* buffer = irp->AssociatedIrp.SystemBuffer; /* the request in, the response out */
  RtlCopyMemory(request, buffer, inSize);
  Fault fault;
  const BOOLEAN faulty = matchFault(chassis, which, method, request, &fault);
  ULONG64 none;
  if (faulty && fault.pending)
    return hold(chassis, irp, FALSE, fault.late ? responseSize : 0, &none);
  if (faulty && fault.failure != 0) return complete(irp, (NTSTATUS)fault.failure, 0);
  RtlZeroMemory(buffer, responseSize);
  LONG status = which == ENUMERATOR ? enumerator(chassis, irp, method, request, buffer)
                                    : element(chassis, method, request, buffer);
  if (faulty && fault.hasStatus) status = fault.status;
  putU32(buffer, responseSize - 4, (ULONG)status);
  return complete(irp, STATUS_SUCCESS,
                  faulty && fault.bytes < responseSize ? fault.bytes : responseSize);
}

static NTSTATUS open(DEVICE_OBJECT* device, IRP* irp) {
  (void)device;
  return complete(irp, STATUS_SUCCESS, 0);
}

/* Cancels the requests of the file that the driver holds, as its cleanup must. */
static void cancelRequestsOf(DEVICE_OBJECT* device, Chassis* chassis, const FILE_OBJECT* file) {
  for (;;) {
    IRP* found = NULL;
    KIRQL irql;
    KeAcquireSpinLock(&chassis->lock, &irql);
    for (int i = 0; i < MAX_HELD && found == NULL; ++i)
      if (chassis->held[i] != NULL &&
          IoGetCurrentIrpStackLocation(chassis->held[i])->FileObject == file) {
        found = chassis->held[i];
        chassis->held[i] = NULL;
      }
    KeReleaseSpinLock(&chassis->lock, irql);
    if (found == NULL) return;
    /* A cancel routine already running completes the request itself. */
    if (IoSetCancelRoutine(found, NULL) != NULL) endCancelled(device, found);
  }
}

/* The last handle of a file is closed: what it left with the driver ends. Wine sends no cleanup
   but the close, while the file's requests are still outstanding, so the close ends them too. */
static NTSTATUS cleanupOrClose(DEVICE_OBJECT* device, IRP* irp) {
  const FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  cancelRequestsOf(device, chassisOf(device), file);
  return complete(irp, STATUS_SUCCESS, 0);
}

/* Reads the faults that the installer gave, if any, into the chassis. */
static void loadFaults(Chassis* chassis, DEVICE_OBJECT* pdo) {
  HANDLE key;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key))) return;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, L"Faults");
  UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + MAX_FAULTS * FAULT_FIELDS * 4];
  ULONG size = 0;
  if (NT_SUCCESS(
          ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &size))) {
    const KEY_VALUE_PARTIAL_INFORMATION* value = (const KEY_VALUE_PARTIAL_INFORMATION*)buffer;
    for (ULONG offset = 0;
         offset + FAULT_FIELDS * 4 <= value->DataLength && chassis->faultCount < MAX_FAULTS;
         offset += FAULT_FIELDS * 4) {
      Fault* fault = &chassis->faults[chassis->faultCount++];
      const UCHAR* record = value->Data + offset;
      fault->onInterface = u32At(record, 0);
      fault->method = u32At(record, 4);
      fault->element = u32At(record, 8);
      fault->state = u32At(record, 12);
      fault->hasStatus = u32At(record, 16);
      fault->status = (LONG)u32At(record, 20);
      fault->failure = u32At(record, 24);
      fault->pending = u32At(record, 28);
      fault->late = u32At(record, 32);
      fault->bytes = u32At(record, 36);
      fault->times = u32At(record, 40);
      fault->after = u32At(record, 44);
    }
  }
  ZwClose(key);
}

/* Reads the chassis that the installer described; the elements point into the value read. */
static NTSTATUS loadChassis(Chassis* chassis, DEVICE_OBJECT* pdo) {
  HANDLE key;
  NTSTATUS status = IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, L"Chassis");
  ULONG size = 0;
  ZwQueryValueKey(key, &name, KeyValuePartialInformation, NULL, 0, &size);
  KEY_VALUE_PARTIAL_INFORMATION* value =
      size ? ExAllocatePoolWithTag(NonPagedPool, size, TAG) : NULL;
  status = value ? ZwQueryValueKey(key, &name, KeyValuePartialInformation, value, size, &size)
                 : STATUS_OBJECT_NAME_NOT_FOUND;
  ZwClose(key);
  if (!NT_SUCCESS(status) || value->DataLength < 4) {
    if (value) ExFreePoolWithTag(value, TAG);
    return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
  }
  const UCHAR* data = value->Data;
  const ULONG length = value->DataLength, count = u32At(data, 0);
  if (count > MAX_ELEMENTS) {
    ExFreePoolWithTag(value, TAG);
    return STATUS_INVALID_PARAMETER;
  }
  chassis->elements =
      count ? ExAllocatePoolWithTag(NonPagedPool, count * sizeof(Element), TAG) : NULL;
  if (count && chassis->elements == NULL) {
    ExFreePoolWithTag(value, TAG);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ULONG offset = 4;
  for (ULONG e = 0; e < count; ++e) {
    const ULONG bytes = offset + 4 <= length ? u32At(data, offset) : 0xFFFFFFFFu;
    if (bytes > length || offset + 4 + bytes + 8 > length ||
        bytes < ZQLYXDRV_DESCRIPTION_STATES_OFFSET) {
      ExFreePoolWithTag(chassis->elements, TAG);
      ExFreePoolWithTag(value, TAG);
      return STATUS_INVALID_PARAMETER;
    }
    Element* element = &chassis->elements[e];
    element->size = bytes;
    element->description = (UCHAR*)data + offset + 4;
    element->kind = u32At(element->description, ZQLYXDRV_DESCRIPTION_KIND_OFFSET);
    element->states = u32At(element->description, ZQLYXDRV_DESCRIPTION_STATE_COUNT_OFFSET);
    if (element->states > 64) element->states = 64;
    element->active = u64At(data, offset + 4 + bytes);
    offset += 4 + bytes + 8;
  }
  chassis->chassis = (UCHAR*)value;
  chassis->count = count;
  loadFaults(chassis, pdo);
  return STATUS_SUCCESS;
}

static void unloadChassis(Chassis* chassis) {
  if (chassis->elements) ExFreePoolWithTag(chassis->elements, TAG);
  if (chassis->chassis) ExFreePoolWithTag(chassis->chassis, TAG);
  chassis->elements = NULL;
  chassis->chassis = NULL;
  chassis->count = 0;
}

/* Enables both interfaces; the element interface's link then leads to its own device. */
static void enableInterfaces(Chassis* chassis) {
  IoSetDeviceInterfaceState(&chassis->enumeratorLink, TRUE);
  if (NT_SUCCESS(IoSetDeviceInterfaceState(&chassis->elementLink, TRUE)) &&
      NT_SUCCESS(IoDeleteSymbolicLink(&chassis->elementLink)))
    IoCreateSymbolicLink(&chassis->elementLink, &chassis->elementName);
}

static NTSTATUS pnp(DEVICE_OBJECT* device, IRP* irp) {
  Chassis* chassis = chassisOf(device);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      enableInterfaces(chassis);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_REMOVE_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE: {
      IoSetDeviceInterfaceState(&chassis->enumeratorLink, FALSE);
      IoSetDeviceInterfaceState(&chassis->elementLink, FALSE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      const NTSTATUS status = IoCallDriver(chassis->lower, irp);
      IoDetachDevice(chassis->lower);
      RtlFreeUnicodeString(&chassis->enumeratorLink);
      RtlFreeUnicodeString(&chassis->elementLink);
      unloadChassis(chassis);
      IoDeleteDevice(chassis->element);
      IoDeleteDevice(device);
      return status;
    }
    default:
      break;
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(chassis->lower, irp);
}

/* Names the element interface's device \Device\ZqTestChassisElementN, N counting the chassis. */
static void nameElementDevice(Chassis* chassis) {
  static LONG chassisCount;
  static const WCHAR prefix[] = L"\\Device\\ZqTestChassisElement";
  WCHAR digits[10];
  ULONG number = (ULONG)InterlockedIncrement(&chassisCount), length = 0, n = 0;
  for (; length < sizeof prefix / sizeof *prefix - 1; ++length)
    chassis->elementNameText[length] = prefix[length];
  do digits[n++] = (WCHAR)(L'0' + number % 10);
  while ((number /= 10) != 0);
  while (n > 0) chassis->elementNameText[length++] = digits[--n];
  chassis->elementNameText[length] = 0;
  RtlInitUnicodeString(&chassis->elementName, chassis->elementNameText);
}

static NTSTATUS addDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
  DEVICE_OBJECT* device;
  NTSTATUS status =
      IoCreateDevice(driver, sizeof(Chassis), NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  Chassis* chassis = device->DeviceExtension;
  RtlZeroMemory(chassis, sizeof *chassis);
  chassis->endpoint.which = ENUMERATOR;
  chassis->endpoint.chassis = chassis;
  KeInitializeSpinLock(&chassis->lock);
  nameElementDevice(chassis);
  status = IoCreateDevice(driver, sizeof(Endpoint), &chassis->elementName, FILE_DEVICE_UNKNOWN, 0,
                          FALSE, &chassis->element);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  Endpoint* element = chassis->element->DeviceExtension;
  element->which = ELEMENT;
  element->chassis = chassis;
  status = loadChassis(chassis, pdo);
  if (NT_SUCCESS(status))
    status = IoRegisterDeviceInterface(pdo, &kEnumeratorInterface, NULL, &chassis->enumeratorLink);
  if (NT_SUCCESS(status))
    status = IoRegisterDeviceInterface(pdo, &kElementInterface, NULL, &chassis->elementLink);
  if (!NT_SUCCESS(status)) {
    unloadChassis(chassis);
    IoDeleteDevice(chassis->element);
    IoDeleteDevice(device);
    return status;
  }
  chassis->lower = IoAttachDeviceToDeviceStack(device, pdo);
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  chassis->element->Flags |= DO_BUFFERED_IO;
  chassis->element->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

static void unload(DRIVER_OBJECT* driver) { (void)driver; }

/* The kernel calls the driver's entry by the name the link gives it. */
NTSTATUS WINAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);

NTSTATUS WINAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath) {
  (void)registryPath;
  driver->DriverExtension->AddDevice = addDevice;
  driver->DriverUnload = unload;
  driver->MajorFunction[IRP_MJ_CREATE] = open;
  driver->MajorFunction[IRP_MJ_CLEANUP] = cleanupOrClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = cleanupOrClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = control;
  driver->MajorFunction[IRP_MJ_PNP] = pnp;
  return STATUS_SUCCESS;
}
