/* The chassis driver's call protocol: the control code of every method of its two interfaces,
   the sizes of their requests and responses, and the layout of an element description. All
   fields are little-endian; the last field of every request is the caller's status code (i32),
   the last field of every response the driver's. Plain C, so that a driver's own sources take
   this very header. */
#ifndef ZQLYXDRV_PROTOCOL_H
#define ZQLYXDRV_PROTOCOL_H

#include "zqprotocol/tDeviceInterfaceProtocol.h"

/* Method `slot` of an interface travels with this control code: device type 0x8001, function
   0x800 + slot, buffered, any access. The handle decides which interface's method it is. */
#define ZQLYXDRV_CONTROL_CODE(slot) (0x80012000u + 4u * (unsigned)(slot))

/* The element enumerator's methods, by slot, with their request and response sizes in bytes. */
#define ZQLYXDRV_GET_ELEMENT_COUNT 0            /* status -> count, status */
#define ZQLYXDRV_GET_ELEMENT_DESCRIPTION_SIZE 1 /* index, status -> size, status */
#define ZQLYXDRV_GET_ELEMENT_DESCRIPTION \
  2 /* index, padding, u64 buffer address, status, padding -> status */
#define ZQLYXDRV_ENUMERATOR_METHODS 3
#define ZQLYXDRV_ENUMERATOR_REQUEST_SIZES \
  { 4, 8, 24 }
#define ZQLYXDRV_ENUMERATOR_RESPONSE_SIZES \
  { 8, 8, 4 }

/* The element interface's methods, by slot. */
#define ZQLYXDRV_GET_ELEMENT_STATE 0 /* element, state, status -> active, status */
#define ZQLYXDRV_SET_ELEMENT_STATE 1 /* element, state, on, status -> status */
#define ZQLYXDRV_ELEMENT_OPERATION_2 2
#define ZQLYXDRV_ELEMENT_OPERATION_3 3
#define ZQLYXDRV_ELEMENT_OPERATION_4 4
#define ZQLYXDRV_ELEMENT_OPERATION_5 5 /* argument, status -> u64 value, status */
#define ZQLYXDRV_ELEMENT_METHODS 6
#define ZQLYXDRV_ELEMENT_REQUEST_SIZES \
  { 12, 16, 12, 4, 8, 8 }
#define ZQLYXDRV_ELEMENT_RESPONSE_SIZES \
  { 8, 4, 4, 4, 4, 12 }

/* An element description: a UTF-16LE name ending with a NUL within its field, the kind, the user
   flag, the state count, then one entry per state that begins with the state's UTF-16LE name. */
#define ZQLYXDRV_DESCRIPTION_NAME_BYTES 132
#define ZQLYXDRV_DESCRIPTION_KIND_OFFSET 132
#define ZQLYXDRV_DESCRIPTION_USER_OFFSET 136
#define ZQLYXDRV_DESCRIPTION_STATE_COUNT_OFFSET 144
#define ZQLYXDRV_DESCRIPTION_STATES_OFFSET 148
#define ZQLYXDRV_DESCRIPTION_STATE_BYTES 136
#define ZQLYXDRV_ELEMENT_KIND_BINARY 1
#define ZQLYXDRV_ELEMENT_KIND_MULTI_STATE 2

#endif
