/*
 * versionsTest.cpp --
 *
 *    Version resources: the block's layout, the size and copy rules, VerQueryValueW on the
 *    root block, files without a resource, and faults.
 */

#include <string.h>

#include <functional>
#include <vector>

#include "caseName.h"
#include "driversFixture.h"

namespace {

// Adds no state of its own to DriversMachine. It gives the suite its name and is the base that the
// parameterized fixtures below join with WithParamInterface.
class Versions : public DriversMachine {};

// Wide spelling of the path that the tests pass to winsim_add_file as a narrow string. Change the
// two together, or the version calls will look for a file that was not added.
const char16_t kPath[] = u"C:\\Drivers\\diskdrv.sys";

/* The whole version block of kPath. */
std::vector<BYTE> ReadBlock(void)
{
   // 77 is a marker: the check for 0 below then proves that the call wrote the handle.
   DWORD handle = 77;
   DWORD size = GetFileVersionInfoSizeW(kPath, &handle);
   EXPECT_EQ(handle, 0u);
   // The block is as long as the size call reported, so the tests can check that size through
   // block.size(). The checks here are EXPECT and not ASSERT because a fatal assertion returns
   // without a value, which does not compile in a function that returns a vector. The file has to
   // be added before this is called.
   std::vector<BYTE> block(size, 0);
   EXPECT_TRUE(GetFileVersionInfoW(kPath, 0, size, block.data()));
   return block;
}

TEST_F(Versions, BlockIsLaidOutAsWindowsLaysIt)
{
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\diskdrv.sys", "10.2.300.4"));
   std::vector<BYTE> block = ReadBlock();
   /* 38 bytes of header padded to 40, then 52 bytes of fixed information; twice that and 4 asked. */
   ASSERT_EQ(block.size(), 92u * 2 + 4);
   // The block starts with three WORDs: its length (40 + 52 = 92), the length of its value (52)
   // and its type, where 0 means binary data. They are copied out because the block is a plain
   // byte array.
   WORD header[3];
   memcpy(header, block.data(), sizeof header);
   EXPECT_EQ(header[0], 92);
   EXPECT_EQ(header[1], 52);
   EXPECT_EQ(header[2], 0);
   // sizeof takes in the terminating null, so 16 characters of 2 bytes are compared, bytes 6 to
   // 37. That is where the 38 bytes of header come from.
   EXPECT_EQ(memcmp(block.data() + 6, u"VS_VERSION_INFO", sizeof u"VS_VERSION_INFO"), 0);

   VS_FIXEDFILEINFO *info = NULL;
   UINT length = 0;
   ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", (LPVOID *)&info, &length));
   EXPECT_EQ((BYTE *)info, block.data() + 40) << "the pointer is into the caller's block";
   EXPECT_EQ(length, 52u);
   EXPECT_EQ(info->dwSignature, (DWORD)VS_FFI_SIGNATURE);
   EXPECT_EQ(info->dwStrucVersion, (DWORD)VS_FFI_STRUCVERSION);
   // Two parts of the version share a DWORD, the earlier one in the high word: 10.2 gives 0x000A
   // and 0x0002, and 300.4 gives 0x012C and 0x0004.
   EXPECT_EQ(info->dwFileVersionMS, 0x000A0002u);
   EXPECT_EQ(info->dwFileVersionLS, 0x012C0004u);
}

// The size is the number of bytes of fixed information that the file's resource holds, in place of
// the full 52.
struct ShortInfo {
   const char *name;
   DWORD size;
};

class ShortFixedInformation : public Versions, public ::testing::WithParamInterface<ShortInfo> {};

TEST_P(ShortFixedInformation, KeepsItsLength)
{
   DWORD size = GetParam().size;
   SCOPED_TRACE(GetParam().name);
   ASSERT_TRUE(winsim_add_file_short_info("C:\\Drivers\\diskdrv.sys", "1.0.0.0", size));
   std::vector<BYTE> block = ReadBlock();
   VS_FIXEDFILEINFO *info = NULL;
   // Starts nonzero so that the case with size 0 shows that the length was written and not merely
   // left alone.
   UINT length = 77;
   EXPECT_TRUE(VerQueryValueW(block.data(), u"\\", (LPVOID *)&info, &length));
   EXPECT_EQ(length, size);
   EXPECT_EQ((BYTE *)info, block.data() + 40);
   // The signature is the first DWORD of the structure, so it is there from 4 bytes up. With size
   // 0 the pointer must not be read through.
   if (size >= 4) {
      EXPECT_EQ(info->dwSignature, (DWORD)VS_FFI_SIGNATURE);
   }
}

/* Assumed for 0: the root's value is where the fixed information would begin. */
INSTANTIATE_TEST_SUITE_P(Versions, ShortFixedInformation,
                         ::testing::Values(ShortInfo{ "Forty", 40 }, ShortInfo{ "SignatureOnly", 4 },
                                           ShortInfo{ "None", 0 }),
                         CaseName<ShortInfo>);

// One path and the error code that both the size call and the read call must give for it.
struct VersionRefusal {
   const char *name;
   const char16_t *path;
   DWORD error;
};

class VersionRefusals : public Versions, public ::testing::WithParamInterface<VersionRefusal> {};

TEST_P(VersionRefusals, FilesWithoutAResourceAndMissingFilesGiveWindowsCodes)
{
   const VersionRefusal &c = GetParam();
   SCOPED_TRACE(c.name);
   // A NULL version makes a file that exists but has no version resource, as the NoResource case
   // needs.
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\plain.sys", NULL));
   DWORD handle = 77;
   SetLastError(0);
   EXPECT_EQ(GetFileVersionInfoSizeW(c.path, &handle), 0u);
   EXPECT_EQ(GetLastError(), c.error);
   EXPECT_EQ(handle, 0u);
   BYTE block[256];
   // Cleared again because both calls are expected to give the same code. Otherwise the code left
   // by the size call would satisfy the check on the read call.
   SetLastError(0);
   EXPECT_FALSE(GetFileVersionInfoW(c.path, 0, sizeof block, block));
   EXPECT_EQ(GetLastError(), c.error);
}

// The two cases with missing.sys differ in the folder alone: where the folder exists the file is
// not found, and where it does not the path is not found.
INSTANTIATE_TEST_SUITE_P(
   Versions, VersionRefusals,
   ::testing::Values(VersionRefusal{ "NoResource", u"C:\\Drivers\\plain.sys", ERROR_RESOURCE_DATA_NOT_FOUND },
                     VersionRefusal{ "NoSuchFile", u"C:\\Drivers\\missing.sys", ERROR_FILE_NOT_FOUND },
                     VersionRefusal{ "NoSuchFolder", u"C:\\Nowhere\\missing.sys", ERROR_PATH_NOT_FOUND },
                     VersionRefusal{ "Folder", u"C:\\Drivers", ERROR_ACCESS_DENIED }),
   CaseName<VersionRefusal>);

TEST_F(Versions, ShortBufferGetsTheResourceCutToItsSize)
{
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\diskdrv.sys", "1.2.3.4"));
   BYTE block[64];
   // The fill shows where the copy ends. With a size of 10, bytes 0 to 9 may be written and byte
   // 10 must still be 0xCD, although the array itself has 64 bytes.
   memset(block, 0xCD, sizeof block);
   ASSERT_TRUE(GetFileVersionInfoW(kPath, 0, 10, block));
   WORD total;
   memcpy(&total, block, sizeof total);
   // The cut does not rewrite the header: the length still says 92 with 10 bytes copied, so it
   // does not tell how much of the block the buffer holds.
   EXPECT_EQ(total, 92);
   EXPECT_EQ(block[10], 0xCD);
   SetLastError(0);
   EXPECT_FALSE(GetFileVersionInfoW(kPath, 0, sizeof block, NULL));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA);
}

TEST_F(Versions, OnlyTheRootBlockIsThere)
{
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\diskdrv.sys", "1.2.3.4"));
   std::vector<BYTE> block = ReadBlock();
   LPVOID value = NULL;
   UINT length = 0;
   SetLastError(0);
   EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\FileVersion", &value, &length));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND);
   EXPECT_TRUE(VerQueryValueW(block.data(), u"", &value, &length)) << "an empty name is the root";
}

TEST_F(Versions, EveryCallCanBeFailedByFaultInjection)
{
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\diskdrv.sys", "1.2.3.4"));
   // Read before a fault is armed, since ReadBlock makes the size and read calls itself and would
   // use the fault up.
   std::vector<BYTE> block = ReadBlock();
   LPVOID value = NULL;
   UINT length = 0;
   DWORD handle;

   // The 1 counts from the arming: ReadBlock has already made this call once, and the fault still
   // hits the next one.
   winsim_fault_arm("GetFileVersionInfoSizeW", 1, ERROR_SHARING_VIOLATION, FALSE);
   EXPECT_EQ(GetFileVersionInfoSizeW(kPath, &handle), 0u);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
   winsim_fault_arm("GetFileVersionInfoW", 1, ERROR_NOT_ENOUGH_MEMORY, FALSE);
   EXPECT_FALSE(GetFileVersionInfoW(kPath, 0, (DWORD)block.size(), block.data()));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
   winsim_fault_arm("VerQueryValueW", 1, ERROR_INVALID_DATA, FALSE);
   EXPECT_FALSE(VerQueryValueW(block.data(), u"\\", &value, &length));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA);
   EXPECT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length)) << "armed once";
}

// The operation must name the function that the call makes, or the armed fault is not met and the
// first call succeeds.
struct KeptErrorFault {
   const char *name;
   const char *operation;
   // Gives three functions with different signatures one shape. The block comes from ReadBlock, so
   // it is a full resource to query and a buffer of the right size to read into.
   std::function<BOOL(std::vector<BYTE> *)> call;   /* TRUE when the call succeeded */
};

class KeptErrorFaults : public Versions, public ::testing::WithParamInterface<KeptErrorFault> {};

/* The documentation of the version calls promises a zero result on failure and nothing more. */
TEST_P(KeptErrorFaults, FailWithTheLastErrorLeftAsItWas)
{
   const KeptErrorFault &c = GetParam();
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\diskdrv.sys", "1.2.3.4"));
   std::vector<BYTE> block = ReadBlock();
   ASSERT_TRUE(winsim_fault_arm(c.operation, 1, WINSIM_FAULT_LAST_ERROR_KEPT, FALSE));
   // A code set beforehand as a marker: finding it again after the failure shows that the call did
   // not touch the last error.
   SetLastError(ERROR_BAD_FORMAT);
   EXPECT_FALSE(c.call(&block));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_FORMAT);
   SetLastError(ERROR_SUCCESS);
   EXPECT_TRUE(c.call(&block)) << "armed once";
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << "a success leaves the last error as it was";
}

INSTANTIATE_TEST_SUITE_P(
   Versions, KeptErrorFaults,
   ::testing::Values(KeptErrorFault{ "Size", "GetFileVersionInfoSizeW",
                                     [](std::vector<BYTE> *) {
                                        DWORD handle;
                                        // The size call reports failure as a size of 0, so the
                                        // size is turned into the BOOL that the test expects.
                                        return (BOOL)(GetFileVersionInfoSizeW(kPath, &handle) != 0);
                                     } },
                     KeptErrorFault{ "Read", "GetFileVersionInfoW",
                                     [](std::vector<BYTE> *block) {
                                        return GetFileVersionInfoW(kPath, 0, (DWORD)block->size(), block->data());
                                     } },
                     KeptErrorFault{ "Query", "VerQueryValueW",
                                     [](std::vector<BYTE> *block) {
                                        LPVOID value = NULL;
                                        UINT length = 0;
                                        return VerQueryValueW(block->data(), u"\\", &value, &length);
                                     } }),
   CaseName<KeptErrorFault>);

TEST_F(Versions, ASuccessLeavesTheFilesChosenLastError)
{
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\diskdrv.sys", "1.2.3.4"));
   EXPECT_FALSE(winsim_file_set_version_success_error("C:\\Drivers\\missing.sys", ERROR_RESOURCE_NAME_NOT_FOUND));
   EXPECT_FALSE(winsim_file_set_version_success_error("C:\\Drivers", ERROR_RESOURCE_NAME_NOT_FOUND)) << "a folder";
   ASSERT_TRUE(winsim_file_set_version_success_error("C:\\Drivers\\diskdrv.sys", ERROR_RESOURCE_NAME_NOT_FOUND));

   DWORD handle;
   SetLastError(ERROR_SUCCESS);
   // The two calls are written out here instead of using ReadBlock because the last error has to
   // be looked at between them.
   DWORD size = GetFileVersionInfoSizeW(kPath, &handle);
   EXPECT_NE(size, 0u);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
   std::vector<BYTE> block(size, 0);
   // Reset so that the chosen code found below must come from the read and not from the size call
   // before it.
   SetLastError(ERROR_SUCCESS);
   EXPECT_TRUE(GetFileVersionInfoW(kPath, 0, size, block.data()));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
   /* A failure still sets its own code. */
   winsim_fault_arm("GetFileVersionInfoW", 1, ERROR_SHARING_VIOLATION, FALSE);
   EXPECT_FALSE(GetFileVersionInfoW(kPath, 0, size, block.data()));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);

   ASSERT_TRUE(winsim_file_set_version_success_error("C:\\Drivers\\diskdrv.sys", 0));
   SetLastError(ERROR_SUCCESS);
   EXPECT_NE(GetFileVersionInfoSizeW(kPath, &handle), 0u);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << "0 leaves it as it was";

   // The reset drops the file together with its settings, so it is added again before it is
   // queried.
   winsim_reset();
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\diskdrv.sys", "1.2.3.4"));
   SetLastError(ERROR_SUCCESS);
   EXPECT_NE(GetFileVersionInfoSizeW(kPath, &handle), 0u);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << "a new file leaves it as it was";
}

} // namespace
