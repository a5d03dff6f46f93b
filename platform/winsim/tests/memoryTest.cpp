/*
 * memoryTest.cpp --
 *
 *    The process heap: blocks are counted until freed, and a failed HeapAlloc leaves the
 *    last error alone (it sets none unless HEAP_GENERATE_EXCEPTIONS is given).
 */

#include <gtest/gtest.h>
#include <string.h>

#include "winsim/winsim.h"

namespace {

TEST(ProcessHeap, BlocksAreCountedUntilFreed)
{
   winsim_reset();
   HANDLE heap = GetProcessHeap();
   ASSERT_NE(nullptr, heap);
   BYTE *zeroed = (BYTE *)HeapAlloc(heap, HEAP_ZERO_MEMORY, 64);
   void *empty = HeapAlloc(heap, 0, 0);
   ASSERT_NE(nullptr, zeroed);
   ASSERT_NE(nullptr, empty);
   EXPECT_NE(zeroed, empty);
   for (int i = 0; i < 64; i++) {
      EXPECT_EQ(0, zeroed[i]);
   }
   EXPECT_EQ(2, winsim_open_counts().heapBlocks);
   EXPECT_TRUE(HeapFree(heap, 0, zeroed));
   EXPECT_TRUE(HeapFree(heap, 0, empty));
   EXPECT_TRUE(HeapFree(heap, 0, NULL));
   EXPECT_EQ(0, winsim_open_total());
}

TEST(ProcessHeap, FailedAllocationSetsNoLastError)
{
   winsim_reset();
   winsim_fault_arm("HeapAlloc", 2, ERROR_NOT_ENOUGH_MEMORY, FALSE);
   void *first = HeapAlloc(GetProcessHeap(), 0, 16);
   SetLastError(ERROR_BAD_FORMAT);
   EXPECT_EQ(nullptr, HeapAlloc(GetProcessHeap(), 0, 16));
   EXPECT_EQ((DWORD)ERROR_BAD_FORMAT, GetLastError());
   HeapFree(GetProcessHeap(), 0, first);
   EXPECT_EQ(0, winsim_open_total());
}

} // namespace
