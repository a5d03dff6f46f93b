/*
 * memory.cpp --
 *
 *    The process heap: HeapAlloc and HeapFree over the C library, counted so tests can see
 *    that every block was freed, and failable like every other call.
 */

#include <stdlib.h>
#include <string.h>

#include "machine.h"

namespace {
/* The one heap of the process; its handle is only ever compared. */
int gProcessHeap;
}

HANDLE WINAPI GetProcessHeap(void)
{
   return &gProcessHeap;
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes)
{
   WinsimArgs args;
   args.Raw("heap", hHeap == &gProcessHeap ? "process heap" : "unknown").Hex("flags", dwFlags).Number("bytes", dwBytes);
   if (WinsimEnterCallWith("HeapAlloc", args.Str(), "") != 0 || hHeap != &gProcessHeap) {
      return NULL;
   }
   /* A zero-byte request still gives a block of its own, as on Windows. */
   void *block = (dwFlags & HEAP_ZERO_MEMORY) != 0 ? calloc(1, dwBytes != 0 ? dwBytes : 1)
                                                   : malloc(dwBytes != 0 ? dwBytes : 1);
   if (block != NULL) {
      WinsimCountOpen(WINSIM_COUNT_HEAP_BLOCK);
   }
   return block;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem)
{
   WinsimArgs args;
   args.Raw("heap", hHeap == &gProcessHeap ? "process heap" : "unknown").Hex("flags", dwFlags).Pointer("block", lpMem);
   DWORD fault = WinsimEnterCallWith("HeapFree", args.Str(), "");
   if (lpMem == NULL) {
      return TRUE;
   }
   if (hHeap != &gProcessHeap) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
   }
   /* A refused free still frees: the caller has no way to retry it. */
   free(lpMem);
   WinsimCountClose(WINSIM_COUNT_HEAP_BLOCK);
   if (fault != 0) {
      SetLastError(fault);
      return FALSE;
   }
   return TRUE;
}
