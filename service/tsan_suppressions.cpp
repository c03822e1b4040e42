// Under ThreadSanitizer: the HTTP library comes uninstrumented from the distribution, and its
// inline checks of function-local statics are invisible to the sanitizer, which then reports
// races between the library's own worker threads. Those are not ours to judge.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif
