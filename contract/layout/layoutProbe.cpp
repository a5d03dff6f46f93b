/*
 * layoutProbe.cpp --
 *
 *    Prints the layout of the Windows declarations the plug-in is built against: the size of
 *    each type, the offset and size of each member of each structure (function tables
 *    included), the value of each constant, one line each, in the order of the item list. Built
 *    once against winsim's headers and once with mingw-w64 against Windows' own; the two
 *    outputs must be the same.
 */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <type_traits>

#include "hallixPlatform.h"
#if defined(_WIN32)
#include <setupapi.h>
#endif

namespace {

template <typename T> long long Number(T value)
{
   if constexpr (std::is_pointer<T>::value) {
      return (long long)(intptr_t)value;
   } else {
      return (long long)value;
   }
}

void PrintKey(const char *name, const DEVPROPKEY &key)
{
   printf("key %s {%08x-%04x-%04x-", name, (unsigned)key.fmtid.Data1, (unsigned)key.fmtid.Data2,
          (unsigned)key.fmtid.Data3);
   for (int i = 0; i < 8; i++) {
      printf("%02x", (unsigned)key.fmtid.Data4[i]);
   }
   printf("} %u\n", (unsigned)key.pid);
}

} // namespace

#define LAYOUT_SIZE(type) printf("size %s %zu\n", #type, sizeof(type));
#define LAYOUT_MEMBER(type, member) \
   printf("member %s.%s offset %zu size %zu\n", #type, #member, offsetof(type, member), \
          sizeof(((type *)0)->member));
#define LAYOUT_VALUE(name) printf("value %s %lld\n", #name, Number(name));
#define LAYOUT_UNDEFINED(name) printf("value %s undefined\n", #name);
#define LAYOUT_KEY(name) PrintKey(#name, name);

int main()
{
#include "layoutItems.h"
   return 0;
}
