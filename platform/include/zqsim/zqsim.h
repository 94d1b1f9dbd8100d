// Control interface of the simulated machine inside libzqplatform.so.
#pragma once

#ifdef __cplusplus
#define ZQSIM_API extern "C" __attribute__((visibility("default")))
#else
#define ZQSIM_API __attribute__((visibility("default")))
#endif

// The machine's report as one JSON object; free it with zqsim_free.
ZQSIM_API char* zqsim_state_json(void);
ZQSIM_API void zqsim_free(char* report);
// Empties the request log and the recorded debug output.
ZQSIM_API void zqsim_clear_log(void);
// Non-zero (the default) records every control request that reaches a device for the report; 0
// records none from now on, so that a request costs only what the device services and the
// emulator do, as a benchmark of them needs.
ZQSIM_API void zqsim_set_request_log(int on);

// Non-zero makes the threads that get an id from now on get it as Windows hands them out: large
// multiples of 4 in no order; 0 (the default) goes back to ascending ids. Ids stay unique.
ZQSIM_API void zqsim_set_scattered_thread_ids(int on);

// Makes the next `count` creations of one kind of resource fail as Windows would. Kinds:
// "event" (CreateEventA), "thread" (_beginthreadex), "thread-priority" (SetThreadPriority),
// "critical-section" (InitializeCriticalSectionAndSpinCount), "task-memory" (CoTaskMemAlloc),
// "bstr" (SysAllocString, SysAllocStringLen). The steps of writing the state file fail as a full
// or failing disk would: "state-create" (EACCES), "state-write" (ENOSPC), "state-sync",
// "state-close" and "state-rename" (EIO). 0 on success, -1 for an unknown kind.
// A count of 0 cancels what is pending for that kind.
ZQSIM_API int zqsim_fail_next(const char* kind, unsigned count);
// The same after letting the next `skip` creations of that kind succeed.
ZQSIM_API int zqsim_fail_later(const char* kind, unsigned skip, unsigned count);

// Non-zero keeps OutputDebugStringA off standard error (it is still recorded). The variable
// ZQSIM_QUIET=1 in the environment sets it at start.
ZQSIM_API void zqsim_set_quiet(int quiet);

// Non-zero (the default, unless quiet) prints each new problem with the state file on standard
// error; a host that names the problem in its own messages turns it off and takes the problem
// with zqsim_take_state_problem.
ZQSIM_API void zqsim_set_state_reports(int print);
// The last problem with the state file that a request met since the previous call (the file,
// what went wrong and what was not done), or null; free it with zqsim_free.
ZQSIM_API char* zqsim_take_state_problem(void);

// The state file of the machine in use ("" when it keeps its states in memory only); the text
// stays valid until the next call on this thread.
ZQSIM_API const char* zqsim_state_file(void);
// The folders of the LED-class devices whose states the machine in use shows, one a line ("" when
// it has none), for a host that watches them for changes; freed with zqsim_free.
ZQSIM_API char* zqsim_led_folders(void);
// Counts the process among the listeners for changes of the state file (`on` 1) or no longer (0).
// A switch is otherwise a store into a shared mapping of the file, which inotify does not
// report; a process that switches while a listener has no notice pending also writes the file,
// so that a watch of the state file sees the change. 0 on success, else non-zero
// (zqsim_last_error says why); 0 when the machine has no state file.
ZQSIM_API int zqsim_listen_for_changes(int on);
// A listener calls this when a notice came, before it reads the states: the next change of any
// process gives it another notice.
ZQSIM_API void zqsim_take_change_notice(void);
// Opens the lock file named by the state file's path followed by `suffix`, in the state file's
// folder (created private to the user when missing), for a host's own lock beside the file: never
// through a link, and an existing one must be a regular file of the user. The descriptor, or -1
// (zqsim_last_error says why); -1 with an empty reason when the machine has no state file.
ZQSIM_API int zqsim_open_state_lock(const char* suffix);

// Replaces the whole machine with the JSON description; 0 on success, else non-zero and the old
// machine stays (zqsim_last_error says why). A machine loaded from text lives in memory only.
ZQSIM_API int zqsim_load_machine(const char* json);
// The same from a file; its element states are kept in the state file like hardware.
ZQSIM_API int zqsim_load_machine_file(const char* path);
// Why the last load or lock-file open on this thread failed ("" after a success).
ZQSIM_API const char* zqsim_last_error(void);
