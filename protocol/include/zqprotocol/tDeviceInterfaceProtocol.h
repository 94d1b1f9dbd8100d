/* The requests of the device interface transport that every driver of the system answers: the
   registration for notifications and its end. Plain C, so that a driver's own sources take this
   very header. */
#ifndef ZQXALT_DEVICE_INTERFACE_PROTOCOL_H
#define ZQXALT_DEVICE_INTERFACE_PROTOCOL_H

/* Registration: 24 bytes (the address of a u64 cookie slot, a u64 event handle, a u32, a u16 and
   a u8); the driver stores a non-zero cookie, signals the event and keeps the request until
   it is stopped. */
#define ZQXALT_IOCTL_START_NOTIFICATION 0x0022FC00u
#define ZQXALT_START_NOTIFICATION_REQUEST_SIZE 24
/* Stop: 8 bytes, the cookie of the registration to end. */
#define ZQXALT_IOCTL_STOP_NOTIFICATION 0x0022FC04u
#define ZQXALT_STOP_NOTIFICATION_REQUEST_SIZE 8

#endif
