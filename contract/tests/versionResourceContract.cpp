/*
 * versionResourceContract.cpp --
 *
 *    The version-resource calls of the file version check, on DLLs with and without a
 *    version resource (built with mingw-w64 and windres for the Wine run).
 */

#include "contract.h"
#include "../pe/contractVersions.h"

#include <string.h>

#include <vector>

namespace {

// These tests ask for the size of a DLL's version block, load the block and look up the fixed
// information inside it. The plain fixture serves the file that has a version resource, and a
// derived parameterized fixture runs the failing cases, where both the size call and the load call
// must give the same error.
class VersionResourceContract : public ContractTest {};

TEST_F(VersionResourceContract, AVersionedFileGivesItsFixedInformation)
{
   ContractWide path = ContractUtf16(ContractAppFile("versioned.dll"));
   // A non-zero start value shows that the call itself sets the handle to zero.
   DWORD handle = 0xDEAD;
   DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
   // The block wraps the fixed structure in headers, so it must be larger than the structure
   // alone. Stopping here also avoids loading into an empty vector.
   ASSERT_GT(size, (DWORD)sizeof(VS_FIXEDFILEINFO)) << GetLastError();
   EXPECT_EQ(0u, handle);

   std::vector<BYTE> block(size);
   ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data())) << GetLastError();
   LPVOID fixed = NULL;
   UINT length = 0;
   // The single backslash names the root block, whose value is the fixed information: 13 DWORDs,
   // hence 52 bytes.
   ASSERT_TRUE(VerQueryValueW(block.data(), CONTRACT_W("\\"), &fixed, &length));
   EXPECT_EQ(52u, length);
   ASSERT_NE(nullptr, fixed);
   const BYTE *start = block.data(), *at = static_cast<const BYTE *>(fixed);
   // The lookup returns a pointer into the caller's block, not a new allocation, so it is valid
   // only while the vector lives and must not be freed.
   EXPECT_TRUE(at >= start && at + length <= start + block.size()) << "the information lies inside the block";
   VS_FIXEDFILEINFO info;
   memcpy(&info, fixed, sizeof info);
   EXPECT_EQ((DWORD)VS_FFI_SIGNATURE, info.dwSignature);
   EXPECT_EQ(CONTRACT_FILE_VERSION_MS, info.dwFileVersionMS);
   EXPECT_EQ(CONTRACT_FILE_VERSION_LS, info.dwFileVersionLS);
   EXPECT_EQ(2, HIWORD(info.dwFileVersionMS));
   // The value 40001 is above 32767, so a version part read as a signed 16-bit number would show
   // up as -25535.
   EXPECT_EQ(40001, LOWORD(info.dwFileVersionLS));
}

struct NoResourceCase {
   const char *name;
   const char *file;        /* beside the test program */
   DWORD error;
};

class VersionResourceMissingContract : public VersionResourceContract,
                                       public ::testing::WithParamInterface<NoResourceCase> {};

TEST_P(VersionResourceMissingContract, FilesWithoutAResourceOrMissingGiveZeroAndTheReason)
{
   const NoResourceCase &c = GetParam();
   SCOPED_TRACE(c.name);
   ContractWide path = ContractUtf16(ContractAppFile(c.file));
   DWORD handle = 0xDEAD;
   SetLastError(0);
   EXPECT_EQ(0u, GetFileVersionInfoSizeW(path.c_str(), &handle));
   EXPECT_EQ(c.error, GetLastError());
   BYTE block[512];
   // The error is cleared again so that the load call has to report the reason itself, not inherit
   // it from the size call.
   SetLastError(0);
   EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, sizeof block, block));
   EXPECT_EQ(c.error, GetLastError());
}

INSTANTIATE_TEST_SUITE_P(
   Table, VersionResourceMissingContract,
   ::testing::Values(/* No resource section at all: the resource data is not found. */
                     NoResourceCase{ "NoResourceSection", "plain.dll", ERROR_RESOURCE_DATA_NOT_FOUND },
                     NoResourceCase{ "Missing", "absent.dll", ERROR_FILE_NOT_FOUND }),
   [](const ::testing::TestParamInfo<NoResourceCase> &info) { return std::string(info.param.name); });

} // namespace
