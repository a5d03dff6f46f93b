/*
 * diskFixture.h --
 *
 *    What the disk tests share: a small machine (two adapters with SAS and non-SAS disks,
 *    offline and read-only ones), helpers that look at the store and the disks from outside
 *    the plug-in, and a fake host thread pool that queues, refuses or runs tasks on threads.
 */

#ifndef HALLIX_TESTS_DISK_FIXTURE_H
#define HALLIX_TESTS_DISK_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "callArguments.h"
#include "hallixDisk.h"
#include "diskMachine.h"
#include "hostFixture.h"
#include "logCapture.h"
#include "winsim/winsim.h"
#include "winsim/winsim_storage.h"

#define TEST_STORE_KEY "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks"
#define TEST_HALLIX_KEY "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix"
#define TEST_TOOLS_KEY "SOFTWARE\\Korvane, Inc.\\Korvane Tools"

/* Builds the small machine on an empty one. */
static inline void
TestBuildMachine(void)
{
   ASSERT_TRUE(TestAddDiskMachine());
}

struct TestDiskState {
   bool offline;
   bool readOnly;
   WORD offlineReason;
   bool operator==(const TestDiskState &o) const
   {
      return offline == o.offline && readOnly == o.readOnly && offlineReason == o.offlineReason;
   }
};

static inline void
PrintTo(const TestDiskState &s, std::ostream *os)
{
   *os << "{offline=" << s.offline << " readOnly=" << s.readOnly << " reason=" << s.offlineReason << "}";
}

static inline TestDiskState
TestGetDiskState(int disk)
{
   WinsimDiskInfo info;
   TestDiskState state = { false, false, 0 };
   if (!winsim_storage_get_disk(disk, &info)) {
      ADD_FAILURE() << "no disk " << disk;
      return state;
   }
   state.offline = info.offline != 0;
   state.readOnly = info.readOnly != 0;
   state.offlineReason = info.offlineReason;
   winsim_storage_clear_disk_info(&info);
   return state;
}

static inline std::string
TestDiskPath(int disk)
{
   WinsimDiskInfo info;
   if (!winsim_storage_get_disk(disk, &info)) {
      ADD_FAILURE() << "no disk " << disk;
      return "";
   }
   std::string path = info.path;
   winsim_storage_clear_disk_info(&info);
   return path;
}

static inline std::u16string
TestWide(const std::string &text)
{
   std::u16string out;
   gunichar2 *utf16 = g_utf8_to_utf16(text.c_str(), -1, NULL, NULL, NULL);
   for (gunichar2 *p = utf16; p != NULL && *p != 0; p++) {
      out.push_back((char16_t)*p);
   }
   g_free(utf16);
   return out;
}

static inline bool
TestKeyExists(const char *path)
{
   HKEY key = NULL;
   if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return false;
   }
   RegCloseKey(key);
   return true;
}

/*
 * The store as "adapter\value" -> data. Every value must be a four-byte REG_DWORD; anything else
 * is reported as a failure. Empty when there is no store.
 */
static inline std::map<std::string, DWORD>
TestReadStore(void)
{
   std::map<std::string, DWORD> out;
   HKEY store = NULL;
   if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TEST_STORE_KEY, 0, KEY_READ, &store) != ERROR_SUCCESS) {
      return out;
   }
   for (DWORD i = 0;; i++) {
      char name[256];
      DWORD nameLen = sizeof name;
      if (RegEnumKeyExA(store, i, name, &nameLen, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
         break;
      }
      HKEY adapter = NULL;
      if (RegOpenKeyExA(store, name, 0, KEY_READ, &adapter) != ERROR_SUCCESS) {
         ADD_FAILURE() << "cannot open " << name;
         continue;
      }
      out[std::string(name) + "\\"];   /* an adapter without values shows as "name\" -> 0 */
      for (DWORD v = 0;; v++) {
         char valueName[256];
         DWORD valueLen = sizeof valueName;
         DWORD type = 0;
         BYTE data[16];
         DWORD size = sizeof data;
         if (RegEnumValueA(adapter, v, valueName, &valueLen, NULL, &type, data, &size) != ERROR_SUCCESS) {
            break;
         }
         EXPECT_EQ((DWORD)REG_DWORD, type) << valueName;
         EXPECT_EQ(4u, size) << valueName;
         DWORD value = 0;
         memcpy(&value, data, 4);
         out.erase(std::string(name) + "\\");
         out[std::string(name) + "\\" + valueName] = value;
      }
      RegCloseKey(adapter);
   }
   RegCloseKey(store);
   return out;
}

/* Marks the store as the pre-shutdown leaves it after a save of every disk. */
static inline void
TestSealStore(void)
{
   HKEY key = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, TEST_STORE_KEY, 0, KEY_ALL_ACCESS, &key));
   DWORD one = 1;
   EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "SavedAtShutdown", 0, REG_DWORD, (const BYTE *)&one, sizeof one));
   RegCloseKey(key);
}

/* Takes the seal off again, for tests of the store's own calls. */
static inline void
TestBreakSeal(void)
{
   HKEY key = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, TEST_STORE_KEY, 0, KEY_ALL_ACCESS, &key));
   EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, HALLIX_W("SavedAtShutdown")));
   RegCloseKey(key);
}

static inline bool
TestStoreSealed(void)
{
   HKEY key = NULL;
   if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TEST_STORE_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
      return false;
   }
   DWORD value = 0;
   DWORD size = sizeof value;
   DWORD type = REG_NONE;
   LSTATUS rc = RegQueryValueExA(key, "SavedAtShutdown", NULL, &type, (BYTE *)&value, &size);
   RegCloseKey(key);
   return rc == ERROR_SUCCESS && type == REG_DWORD && value == 1;
}

/*
 * Writes one value of any type under the store key, creating the keys on its path. The store
 * is then sealed, as a pre-shutdown save leaves it: tests of an unsealed store break the seal.
 */
static inline void
TestWriteStoreValue(const std::string &adapter, const std::string &value, DWORD type, const void *data,
                    DWORD size)
{
   HKEY key = NULL;
   std::string path = std::string(TEST_STORE_KEY) + (adapter.empty() ? "" : "\\" + adapter);
   ASSERT_EQ(ERROR_SUCCESS,
             RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
   if (!value.empty() || data != NULL) {
      EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, value.c_str(), 0, type, (const BYTE *)data, size));
   }
   RegCloseKey(key);
   TestSealStore();
}

static inline void
TestWriteStoreDword(const std::string &adapter, const std::string &value, DWORD data)
{
   TestWriteStoreValue(adapter, value, REG_DWORD, &data, sizeof data);
}

static inline std::string
TestEntryText(const SavedDiskState &e)
{
   char text[96];
   g_snprintf(text, sizeof text, "%x:%x:%x off=%d ro=%d", e.parentBus, e.parentAddress, e.address, e.offline,
              e.readOnly);
   return text;
}

/* The entries of a saved disk list as texts, in list order. */
static inline std::vector<std::string>
TestEntries(GArray *list)
{
   std::vector<std::string> out;
   for (guint i = 0; list != NULL && i < list->len; i++) {
      out.push_back(TestEntryText(g_array_index(list, SavedDiskState, i)));
   }
   return out;
}

/*
 * The fake host pool. submitTask has no pool argument, so there is one pool per process. QUEUE
 * keeps tasks until RunQueued (or never), REFUSE answers 0, THREAD runs each task on its own
 * thread at once.
 */
struct FakePool {
   enum Mode { QUEUE, REFUSE, THREAD };
   struct Task {
      HostTaskFunc func;
      HostContext *ctx;
      gpointer data;
      GDestroyNotify dtor;
   };

   HostThreadPool pool;
   Mode mode = QUEUE;
   std::vector<Task> queued;
   std::vector<std::thread> threads;
   int submitted = 0;

   static FakePool *&Current()
   {
      static FakePool *current = NULL;
      return current;
   }
   explicit FakePool(Mode m) : mode(m)
   {
      pool.submitTask = &FakePool::Submit;
      Current() = this;
   }
   ~FakePool()
   {
      Join();
      Current() = NULL;
   }
   FakePool(const FakePool &) = delete;
   FakePool &operator=(const FakePool &) = delete;

   static void Run(Task task)
   {
      task.func(task.ctx, task.data);
      if (task.dtor != NULL) {
         task.dtor(task.data);
      }
   }
   static guint Submit(HostContext *ctx, HostTaskFunc func, gpointer data, GDestroyNotify dtor)
   {
      FakePool *self = Current();
      self->submitted++;
      Task task = { func, ctx, data, dtor };
      switch (self->mode) {
      case REFUSE:
         return 0;
      case QUEUE:
         self->queued.push_back(task);
         return 1;
      case THREAD:
         self->threads.emplace_back(&FakePool::Run, task);
         return 1;
      }
      return 0;
   }
   void RunQueued()
   {
      std::vector<Task> tasks;
      tasks.swap(queued);
      for (const Task &task : tasks) {
         Run(task);
      }
   }
   void Join()
   {
      for (std::thread &t : threads) {
         t.join();
      }
      threads.clear();
   }
};

/* The load-time restore of a load, run as the host's pool would run it. */
static inline void
TestRunLoadTimeRestore(void)
{
   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   HallixDiskStartRestoreTask(&host.ctx);
   pool.RunQueued();
}

/* What a save of the small machine stores: every SAS disk, none other. */
static const std::map<std::string, DWORD> kTestSavedMachine = {
   { "0x2:0x10\\0x0", 0 }, { "0x2:0x10\\0x100", 1 }, { "0x3:0x1c\\0x0", 2 }, { "0x3:0x1c\\0x300", 3 } };

static const int kTestSasDisks[] = { DISK_SAS_ONLINE, DISK_SAS_OFFLINE, DISK_SAS_READONLY, DISK_SAS_OFFLINE_RO };

/* Takes every SAS disk offline and read-only, as the SAN policy does after a driver change. */
static inline void
TestApplyPolicy(void)
{
   for (int d : kTestSasDisks) {
      ASSERT_TRUE(winsim_storage_set_disk_state(d, TRUE, TRUE, 1));
   }
}

/* The SAS disks of the small machine are as they were built. */
static inline void
TestExpectRestored(void)
{
   EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ((TestDiskState{ true, false, 1 }), TestGetDiskState(DISK_SAS_OFFLINE));
   EXPECT_EQ((TestDiskState{ false, true, 0 }), TestGetDiskState(DISK_SAS_READONLY));
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_OFFLINE_RO));
}

/*
 * The calls logged since the last reset pass what Windows documents: keys opened without
 * options, and a method's parameter added as a plain value, without flags.
 */
static inline void
TestExpectDocumentedArguments(void)
{
   static const TestCallRule kRules[] = {
      { "RegOpenKeyExW", "options=0x0," },
      { "RegOpenKeyExA", "options=0x0," },
      { "RegSetValueExA", "reserved=0," },
      { "RegSetValueExW", "reserved=0," },
      { "MI_Instance_AddElement", "flags=0x0" },
   };
   TestExpectCallArguments(kRules);
}

/* Every disk test starts from an empty machine, no faults and no load-time task. */
class DiskTestBase : public ::testing::Test {
protected:
   void SetUp() override
   {
      winsim_reset();
      HallixDiskResetTaskState();
   }
   void TearDown() override
   {
      winsim_fault_clear();
      winsim_storage_fault_pull(0, MI_RESULT_OK, NULL, FALSE);
      EXPECT_EQ(0, winsim_open_total()) << "something was left open";
      TestExpectDocumentedArguments();
      HallixDiskResetTaskState();
   }
   LogCapture log;
};

/* The small machine. */
class DiskMachineTest : public DiskTestBase {
protected:
   void SetUp() override
   {
      DiskTestBase::SetUp();
      TestBuildMachine();
   }
};

#endif /* HALLIX_TESTS_DISK_FIXTURE_H */
