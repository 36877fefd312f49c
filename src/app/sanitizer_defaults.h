#pragma once
// Read only by sanitizer builds. The web engine frees some of its objects with a size other than
// the one it allocated them with, and it, fontconfig and the D-Bus library keep some allocations
// until the process ends; those are excused, everything of the program itself stays checked.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif
