/* The bus types that a chassis device's installation writes as "BusProperties"/"busType" (a
   DWORD): a space and the bus name, most significant byte first. Discovery reads the PCI and USB
   identities of the first two; any other value, such as the simulated chassis' own, is a device
   on neither. Plain C, so that a driver's installer takes this very header. */
#ifndef ZQ_BUS_TYPES_H
#define ZQ_BUS_TYPES_H

#define ZQ_BUS_TYPE_PCI 0x20706369u   /* " pci" */
#define ZQ_BUS_TYPE_USB 0x20757362u   /* " usb" */
#define ZQ_BUS_TYPE_OTHER 0x206F7468u /* " oth" */

#endif
