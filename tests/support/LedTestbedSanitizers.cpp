// umockdev's testbed hands its work to a thread of its own through GLib, whose locks
// ThreadSanitizer does not see (the libraries are not built with it): its reports of accesses
// made within those two libraries are suppressed. Races of the system's own code are still
// reported; builds without ThreadSanitizer never call this.
// ThreadSanitizer's runtime looks this up by name.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\nrace:libumockdev.so\n";
}
