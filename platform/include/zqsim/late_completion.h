/* What a request ended late writes into every field of its response but the last, the driver
   status, which it leaves 0. A fault ends a request late when it keeps the request pending and a
   cancellation does not end it at once, as a driver that ignores the cancellation does: the
   request completes successfully, its response filled so, when it is waited for or its handle is
   closed (the simulated machine), or a while after the cancellation (the test driver). Plain C,
   so that the test driver takes it too. */
#ifndef ZQSIM_LATE_COMPLETION_H
#define ZQSIM_LATE_COMPLETION_H

#define ZQSIM_LATE_CANARY 0x5AC3A5E1u

#endif
