/*
 * storageFixture.h --
 *
 *    A small storage machine for the storage and device-tree tests: two adapters with SAS and
 *    SATA disks, online, offline and read-only ones, and helpers that open the management
 *    interface and read elements.
 */

#ifndef WINSIM_TESTS_STORAGE_FIXTURE_H
#define WINSIM_TESTS_STORAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "winsim/winsim.h"
#include "winsim/winsim_storage.h"

#define SAS_ADAPTER "PCI\\VEN_KVXS&DEV_05A5&SUBSYS_05A5D15C&REV_02\\4&1A2B3C4D&0&0010"
#define SATA_ADAPTER "PCI\\VEN_8086&DEV_2922&SUBSYS_11001AF4&REV_02\\3&11583659&0&FA"

static const MI_Char kStorageNs[] = u"Root\\Microsoft\\Windows\\Storage";

struct FixtureDisk {
   const char *adapter;
   DWORD address;
   WORD busType;
   BOOL offline;
   BOOL readOnly;
   WORD offlineReason;
};

/* Index = disk number. */
static const FixtureDisk kFixtureDisks[] = {
   { SAS_ADAPTER, 0x000100, WINSIM_BUS_TYPE_SAS, FALSE, FALSE, 0 },
   { SAS_ADAPTER, 0x000200, WINSIM_BUS_TYPE_SAS, TRUE, FALSE, 1 },
   { SAS_ADAPTER, 0x000300, WINSIM_BUS_TYPE_SAS, FALSE, TRUE, 0 },
   { SATA_ADAPTER, 0x000000, WINSIM_BUS_TYPE_SATA, FALSE, FALSE, 0 },
   { SATA_ADAPTER, 0x000100, WINSIM_BUS_TYPE_SAS, TRUE, TRUE, 1 },
};
static const unsigned kFixtureDiskCount = sizeof kFixtureDisks / sizeof kFixtureDisks[0];

static inline std::string Utf8(const MI_Char *text)
{
   std::string out;
   for (; text != NULL && *text != 0; text++) {
      out += (char)*text;          /* every text here is ASCII */
   }
   return out;
}

static inline std::u16string Wide(const std::string &text)
{
   return std::u16string(text.begin(), text.end());
}

class StorageFixture : public ::testing::Test {
public:   /* the cases of parameterised tests drive it */
   MI_Application app = MI_APPLICATION_NULL;
   MI_Session session = MI_SESSION_NULL;

   void SetUp() override
   {
      winsim_reset();
      ASSERT_TRUE(winsim_storage_add_adapter(SAS_ADAPTER, 2, 0x10));
      ASSERT_TRUE(winsim_storage_add_adapter(SATA_ADAPTER, 0, 0xFA));
      for (unsigned i = 0; i < kFixtureDiskCount; i++) {
         const FixtureDisk &d = kFixtureDisks[i];
         WinsimDiskSpec spec = { d.adapter, d.address, d.busType, d.offline, d.readOnly, d.offlineReason, NULL };
         ASSERT_EQ(winsim_storage_add_disk(&spec), (int)i);
      }
   }

   void TearDown() override
   {
      CloseMi();
      EXPECT_EQ(winsim_open_total(), 0) << "a management object leaked";
      winsim_reset();
   }

   void OpenMi()
   {
      ASSERT_EQ(MI_Application_InitializeV1(0, NULL, NULL, &app), MI_RESULT_OK);
      ASSERT_EQ(MI_Application_NewSession(&app, NULL, NULL, NULL, NULL, NULL, &session), MI_RESULT_OK);
   }

   void CloseMi()
   {
      if (session.ft != NULL) {
         MI_Session_Close(&session, NULL, NULL);
         session = MI_SESSION_NULL;
      }
      if (app.ft != NULL) {
         MI_Application_Close(&app);
         app = MI_APPLICATION_NULL;
      }
   }

   /* Starts the MSFT_Disk enumeration on the open session. */
   void Enumerate(MI_Operation *op, const MI_Char *ns = kStorageNs, const MI_Char *cls = u"MSFT_Disk",
                  MI_Boolean keysOnly = MI_FALSE)
   {
      *op = MI_OPERATION_NULL;
      MI_Session_EnumerateInstances(&session, 0, NULL, ns, cls, keysOnly, NULL, op);
   }

   /*
    * Pulls the enumeration to its end, handing every delivered instance to `each` (which may be
    * NULL); returns the number of instances. The last pull's results are left in the outs.
    */
   unsigned PullAll(MI_Operation *op, const std::function<void(const MI_Instance *)> &each,
                    MI_Result *lastResult = NULL, unsigned *nullPulls = NULL)
   {
      unsigned n = 0;
      MI_Boolean more = MI_TRUE;
      while (more) {
         const MI_Instance *instance = NULL;
         MI_Result result = MI_RESULT_FAILED;
         EXPECT_EQ(MI_Operation_GetInstance(op, &instance, &more, &result, NULL, NULL), MI_RESULT_OK);
         if (lastResult != NULL) {
            *lastResult = result;
         }
         if (instance != NULL) {
            n++;
            if (each) {
               each(instance);
            }
         } else if (more && nullPulls != NULL) {
            (*nullPulls)++;
         }
      }
      return n;
   }

   /* Opens an enumeration and pulls until disk `number` is the current instance. */
   const MI_Instance *PullDisk(MI_Operation *op, unsigned number)
   {
      Enumerate(op);
      const MI_Instance *instance = NULL;
      for (unsigned i = 0; i <= number; i++) {
         MI_Boolean more = MI_FALSE;
         MI_Result result = MI_RESULT_FAILED;
         EXPECT_EQ(MI_Operation_GetInstance(op, &instance, &more, &result, NULL, NULL), MI_RESULT_OK);
         EXPECT_EQ(result, MI_RESULT_OK);
         EXPECT_NE(instance, nullptr);
      }
      return instance;
   }

   static MI_Value Element(const MI_Instance *instance, const char *name, MI_Type expected,
                           MI_Uint32 *flags = NULL)
   {
      MI_Value value;
      memset(&value, 0, sizeof value);
      MI_Type type = MI_INSTANCE;   /* no element here has this type */
      MI_Uint32 elementFlags = 0;
      std::u16string wide = Wide(name);
      EXPECT_EQ(MI_Instance_GetElement(instance, wide.c_str(), &value, &type, &elementFlags, NULL), MI_RESULT_OK)
         << name;
      EXPECT_EQ(type, expected) << name;
      if (flags != NULL) {
         *flags = elementFlags;
      }
      return value;
   }

   static std::string Text(const MI_Instance *instance, const char *name)
   {
      return Utf8(Element(instance, name, MI_STRING).string);
   }

   /*
    * Invokes a method on disk `number` and pulls its result once; returns the operation's
    * result and, through *returnValue, "ReturnValue" (or UINT32_MAX without a result instance).
    */
   MI_Result InvokeOnDisk(unsigned number, const MI_Char *method, const MI_Instance *parameters,
                          MI_Uint32 *returnValue, std::string *errorText = NULL)
   {
      MI_Operation enumeration;
      const MI_Instance *disk = PullDisk(&enumeration, number);
      MI_Operation op = MI_OPERATION_NULL;
      MI_Session_Invoke(&session, 0, NULL, kStorageNs, NULL, method, disk, parameters, NULL, &op);
      const MI_Instance *out = NULL;
      MI_Result result = MI_RESULT_FAILED;
      const MI_Char *error = NULL;
      const MI_Instance *details = NULL;
      EXPECT_EQ(MI_Operation_GetInstance(&op, &out, NULL, &result, &error, &details), MI_RESULT_OK);
      *returnValue = out != NULL ? Element(out, "ReturnValue", MI_UINT32).uint32 : UINT32_MAX;
      if (errorText != NULL) {
         *errorText = Utf8(error);
      }
      EXPECT_EQ(error != NULL, result != MI_RESULT_OK);
      EXPECT_EQ(details != NULL, result != MI_RESULT_OK);
      MI_Operation_Close(&op);
      MI_Operation_Close(&enumeration);
      return result;
   }
};

/* Frees the texts of a WinsimDiskInfo at the end of a scope. */
struct DiskInfoGuard {
   WinsimDiskInfo info;
   explicit DiskInfoGuard(int number) { EXPECT_TRUE(winsim_storage_get_disk(number, &info)); }
   ~DiskInfoGuard() { winsim_storage_clear_disk_info(&info); }
   const WinsimDiskInfo *operator->() const { return &info; }
};

#endif /* WINSIM_TESTS_STORAGE_FIXTURE_H */
