// Under ThreadSanitizer: the HTTP library comes uninstrumented from the distribution, and its
// inline checks of function-local statics are invisible to the sanitizer, which then reports
// races between the library's own worker threads. Those are not ours to judge. Likewise the
// text library starts the font library on a start-up thread of its own and hands it over
// through futexes the sanitizer cannot see (every window test that measures text).
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n"
         "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n";
}
#endif
