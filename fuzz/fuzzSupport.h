/*
 * fuzzSupport.h --
 *
 *    What the fuzz targets share: a log handler that keeps the plug-in's lines off stderr and
 *    aborts on a critical one, the fixture machines, the leak check that ends every input, and
 *    a reader over the input bytes.
 */

#ifndef HALLIX_FUZZ_SUPPORT_H
#define HALLIX_FUZZ_SUPPORT_H

#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "winsim/winsim.h"
#include "winsim/winsim_drivers.h"
#include "winsim/winsim_storage.h"

#include "diskMachine.h"


/* A critical line or an error is a fault of the caller; the rest is only noise here. */
static void
FuzzLogHandler(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
   if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) {
      fprintf(stderr, "%s: %s\n", domain != NULL ? domain : "(null)", message);
      abort();
   }
}

static inline void
FuzzQuietLogs(void)
{
   g_log_set_default_handler(FuzzLogHandler, NULL);
   g_log_set_handler("hallix", (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                     FuzzLogHandler, NULL);
}

/* Every input must end with nothing open; a leak is a finding like a crash. */
static inline void
FuzzCheckNothingOpen(const char *where)
{
   int open = winsim_open_total();
   if (open != 0) {
      fprintf(stderr, "%s: %d handles, keys, objects or modules left open\n", where, open);
      abort();
   }
}

static inline void
FuzzRequire(bool ok, const char *what)
{
   if (!ok) {
      fprintf(stderr, "fixture: %s failed\n", what);
      abort();
   }
}

/*
 * Two adapters with SAS and non-SAS disks, offline and read-only ones: the machine of the
 * disk tests.
 */
static inline void
FuzzBuildDiskMachine(void)
{
   FuzzRequire(TestAddDiskMachine(), "the disk machine");
}

static inline void
FuzzSetValue(const char *key, const char *name, DWORD type, const void *data, DWORD size)
{
   HKEY handle = NULL;
   FuzzRequire(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &handle, NULL) ==
                  ERROR_SUCCESS,
               key);
   FuzzRequire(RegSetValueExA(handle, name, 0, type, (const BYTE *)data, size) == ERROR_SUCCESS, name);
   RegCloseKey(handle);
}

/*
 * A guest where everything for the service `service` is in place: policy on, the shipped driver
 * 2.0.0.0 with its INF, the image in use 1.9.9.9 and newdev.dll, on the disk machine.
 */
static inline void
FuzzBuildDriverMachine(const std::string &service)
{
   DWORD enabled = 1;
   FuzzSetValue("SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix", "Enabled", REG_DWORD, &enabled,
                sizeof enabled);
   static const char *const exports[] = { "DiInstallDriverW", NULL };
   FuzzRequire(winsim_add_module("newdev.dll", NULL, exports), "newdev.dll");
   std::string folder = "C:\\Drivers\\" + service + "\\";
   std::string shipped = folder + service + ".sys";
   FuzzRequire(winsim_add_file(shipped.c_str(), "2.0.0.0"), "shipped file");
   FuzzRequire(winsim_add_inf((folder + service + ".inf").c_str(), service.c_str(), (service + ".sys").c_str(),
                              TRUE),
               "INF");
   FuzzRequire(winsim_add_file(("C:\\Windows\\System32\\drivers\\" + service + ".sys").c_str(), "1.9.9.9"),
               "image");
   winsim_add_service(service.c_str(), SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   winsim_set_service_image_path(service.c_str(), ("\\SystemRoot\\System32\\drivers\\" + service + ".sys").c_str());
   FuzzSetValue("SOFTWARE\\Korvane, Inc.\\Korvane Drivers", (service + ".installPath").c_str(), REG_SZ,
                shipped.c_str(), (DWORD)shipped.size() + 1);
   FuzzBuildDiskMachine();
}

/* Takes bytes from the front of the input; past the end every read yields zeros. */
struct FuzzReader {
   const uint8_t *data;
   size_t size;

   bool Empty() const { return size == 0; }
   uint8_t Byte()
   {
      if (size == 0) {
         return 0;
      }
      size--;
      return *data++;
   }
   /* Up to `n` bytes, fewer at the end. */
   std::string Bytes(size_t n)
   {
      n = n < size ? n : size;
      std::string out((const char *)data, n);
      data += n;
      size -= n;
      return out;
   }
};

#endif /* HALLIX_FUZZ_SUPPORT_H */
