/*
 * driverFixture.h --
 *
 *    A machine with a shipped driver for the driver operations' tests: the tools' install
 *    path value, the INF and the driver file beside it, the driver service with its image,
 *    and newdev.dll in the system folder. Captures the log and checks at the end that no
 *    handle, key or module was left open.
 */

#ifndef HALLIX_TESTS_DRIVER_FIXTURE_H
#define HALLIX_TESTS_DRIVER_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "callArguments.h"
#include "hallixDriver.h"
#include "logCapture.h"
#include "winsim/winsim.h"
#include "winsim/winsim_drivers.h"

#define TEST_INSTALL_PATH "C:\\Drivers\\diskdrv\\diskdrv.sys"
#define TEST_INF_PATH "C:\\Drivers\\diskdrv\\diskdrv.inf"
#define TEST_IMAGE_FILE "C:\\Windows\\System32\\drivers\\diskdrv.sys"
#define TEST_SERVICE_KEY u"System\\CurrentControlSet\\Services\\diskdrv"
#define TEST_DRIVERS_KEY u"SOFTWARE\\Korvane, Inc.\\Korvane Drivers"

/* The levels the plug-in logs at. */
static const GLogLevelFlags DEBUG = G_LOG_LEVEL_DEBUG;
static const GLogLevelFlags INFO = G_LOG_LEVEL_INFO;
static const GLogLevelFlags WARNING = G_LOG_LEVEL_WARNING;

class DriverTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      winsim_reset();
      static const char *const exports[] = { "DiInstallDriverW", NULL };
      ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, exports));
      ASSERT_TRUE(winsim_add_file(TEST_INSTALL_PATH, "2.0.0.0"));
      ASSERT_TRUE(winsim_add_inf(TEST_INF_PATH, "diskdrv", "diskdrv.sys", TRUE));
      ASSERT_TRUE(winsim_add_file(TEST_IMAGE_FILE, "1.9.9.9"));
      winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
      winsim_set_service_image_path("diskdrv", "\\SystemRoot\\System32\\drivers\\diskdrv.sys");
      SetText(TEST_DRIVERS_KEY, u"diskdrv.installPath", REG_SZ, u"" TEST_INSTALL_PATH);
      memset(&state_, 0, sizeof state_);
      driver_ = &state_.driver;
      driver_->state = DRIVER_STATE_NOT_FOUND;
      strcpy(driver_->serviceName, "diskdrv");
      winsim_calls_reset();
   }

   void TearDown() override
   {
      EXPECT_EQ(winsim_open_total(), 0) << "every key, handle and module is released";
      ExpectDocumentedArguments();
      HallixReleaseDriverTexts(driver_);
      winsim_reset();
   }

   /* Writes a value of any type through the registry, as the machine's owner would. */
   static void SetValue(const char16_t *key, const char16_t *name, DWORD type, const void *data, DWORD size)
   {
      HKEY handle = NULL;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_SET_VALUE, NULL, &handle, NULL),
                ERROR_SUCCESS);
      ASSERT_EQ(RegSetValueExW(handle, name, 0, type, (const BYTE *)data, size), ERROR_SUCCESS);
      RegCloseKey(handle);
   }
   static void SetText(const char16_t *key, const char16_t *name, DWORD type, const std::u16string &text)
   {
      SetValue(key, name, type, text.c_str(), (DWORD)((text.size() + 1) * sizeof(char16_t)));
   }
   static void SetDword(const char16_t *key, const char16_t *name, DWORD value)
   {
      SetValue(key, name, REG_DWORD, &value, sizeof value);
   }
   static void DeleteValue(const char16_t *key, const char16_t *name)
   {
      HKEY handle = NULL;
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &handle), ERROR_SUCCESS);
      RegDeleteValueW(handle, name);
      RegCloseKey(handle);
   }
   /* A text value of that type, or none for REG_NONE. */
   static void SetTextOrDelete(const char16_t *key, const char16_t *name, DWORD type, const std::u16string &text)
   {
      if (type == REG_NONE) {
         DeleteValue(key, name);
      } else {
         SetText(key, name, type, text);
      }
   }

   /*
    * The calls made since the log was reset pass what Windows documents: keys opened without
    * options, the Windows folder as it is now, and the process heap serialized (the service
    * runs several threads).
    */
   static void ExpectDocumentedArguments()
   {
      static const TestCallRule kRules[] = {
         { "RegOpenKeyExW", "options=0x0," },
         { "SHGetFolderPathW", "flags=0x0," },
         { "HeapAlloc", "flags=0x0," },
         { "HeapFree", "flags=0x0," },
      };
      TestExpectCallArguments(kRules);
   }

   /* Text of an owned path field, "(absent)" for NULL. */
   static std::string Text(const char *field) { return field != NULL ? field : "(absent)"; }

   PluginState state_;
   DriverRecord *driver_;
   LogCapture log_;
};

#endif /* HALLIX_TESTS_DRIVER_FIXTURE_H */
