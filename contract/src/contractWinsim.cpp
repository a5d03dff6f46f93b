/*
 * contractWinsim.cpp --
 *
 *    The contract suite's machine on winsim: the files the Wine run gets from mingw-w64 are
 *    declared with the same names and versions, the system folder holds a newdev.dll with its
 *    real export, and winsim follows Windows everywhere, so no difference is known.
 */

#include "contract.h"
#include "../pe/contractVersions.h"

#include "winsim/winsim.h"
#include "winsim/winsim_drivers.h"

namespace {

const char kAppFolder[] = "C:\\Program Files\\Hallix Contract";

} // namespace

std::string ContractAppFolder(void)
{
   return kAppFolder;
}

void ContractSetUpMachine(void)
{
   winsim_reset();
   winsim_set_application_folder(kAppFolder);
   winsim_add_folder(kAppFolder);
   ASSERT_TRUE(winsim_add_file(ContractAppFile("versioned.dll").c_str(), CONTRACT_FILE_VERSION_TEXT));
   ASSERT_TRUE(winsim_add_file(ContractAppFile("plain.dll").c_str(), NULL));
   ASSERT_TRUE(winsim_add_file(ContractAppFile("hallixcontractdrv.sys").c_str(), CONTRACT_FILE_VERSION_TEXT));
   ASSERT_TRUE(winsim_add_inf(ContractAppFile("hallixcontractdrv.inf").c_str(), "hallixcontractdrv",
                              "hallixcontractdrv.sys", TRUE));
   static const char *const kSystemNewdev[] = { "DiInstallDriverW", NULL };
   static const char *const kNoExports[] = { NULL };
   ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, kSystemNewdev));
   ASSERT_TRUE(winsim_add_module("newdev.dll", kAppFolder, kNoExports));
   ASSERT_TRUE(winsim_add_module("apponly.dll", kAppFolder, kNoExports));
}

int ContractOpenHandles(void)
{
   return winsim_open_total();
}

void ContractTearDownMachine(void)
{
   winsim_reset();
}

bool ContractCreateDriverService(const char *name, const char *imagePath)
{
   winsim_add_service(name, SERVICE_KERNEL_DRIVER, SERVICE_STOPPED);
   winsim_set_service_image_path(name, imagePath);
   return winsim_service_state(name) == SERVICE_STOPPED;
}

void ContractDeleteService(const char *name)
{
   /* The machine is reset after every test; nothing outlives it. */
}

bool ContractKnownDifference(const char *id)
{
   return false;
}

bool ContractRebootInProcess(void)
{
   winsim_reboot();
   return true;
}
