// GLib, GIO and fontconfig run threads of their own and are not built with ThreadSanitizer,
// so their atomics look like plain accesses; races reported inside them are theirs.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libfontconfig.so\n";
}
