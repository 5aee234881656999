#include "header/CFITSIO.h"

#include <dlfcn.h>

namespace cfitsio {

namespace {

// The library of the cfitsio whose header the program was built with.
#define ZORCVT_CFITSIO_TEXT(x) #x
#define ZORCVT_CFITSIO_NAME(soname) "libcfitsio.so." ZORCVT_CFITSIO_TEXT(soname)
constexpr const char* LIBRARY_NAME = ZORCVT_CFITSIO_NAME(CFITSIO_SONAME);

const Library* load() {
  // Never closed: the functions are used until the process ends.
  void* handle = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static Library functions;
  bool all = true;
#define ZORCVT_CFITSIO_FIND(name, symbol)                                       \
  functions.name = reinterpret_cast<decltype(&symbol)>(dlsym(handle, #symbol)); \
  all = all && functions.name != nullptr;
  ZORCVT_CFITSIO_FUNCTIONS(ZORCVT_CFITSIO_FIND)
#undef ZORCVT_CFITSIO_FIND
  return all ? &functions : nullptr;
}

}  // namespace

const Library* library() {
  static const Library* const loaded = load();
  return loaded;
}

}  // namespace cfitsio
