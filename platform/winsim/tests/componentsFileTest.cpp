/*
 * componentsFileTest.cpp --
 *
 *    The machine file of some components alone (what winsim.dll keeps in its state file) and the
 *    hooks around every outermost call (where it reads and writes that file): a subset is saved
 *    and loaded without touching the rest, a refused one is left empty with its place named, and
 *    the hooks run once per outermost call, after its change, never from inside themselves.
 */

#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "winsim/winsim.h"
#include "winsim/winsim_storage.h"

namespace {

const std::vector<std::string> kStandIns = { "os", "storage", "devices", "installer" };

const char kMachine[] = R"({
  "os": {"major": 10, "minor": 0, "build": 17763, "servicePackMajor": 0},
  "registry": [{"key": "SOFTWARE\\Vendor\\Tool", "values": [{"name": "Enabled", "type": "REG_DWORD", "data": 1}]}],
  "adapters": [{"instanceId": "PCI\\VEN_KVXS&DEV_05A5\\4&1A2B3C4D&0&0010", "busNumber": 2, "address": 16}],
  "disks": [{"adapter": "PCI\\VEN_KVXS&DEV_05A5\\4&1A2B3C4D&0&0010", "address": 0, "busType": 10},
            {"adapter": "PCI\\VEN_KVXS&DEV_05A5\\4&1A2B3C4D&0&0010", "address": 1, "busType": 11}]
})";

std::string Take(char *text)
{
   std::string copy(text != NULL ? text : "");
   g_free(text);
   return copy;
}

/* The top-level members of a machine file's text, in order. */
std::vector<std::string> Members(const std::string &text)
{
   std::vector<std::string> names;
   JsonParser *parser = json_parser_new();
   if (json_parser_load_from_data(parser, text.data(), (gssize)text.size(), NULL)) {
      GList *members = json_object_get_members(json_node_get_object(json_parser_get_root(parser)));
      for (GList *m = members; m != NULL; m = m->next) {
         names.push_back(static_cast<const char *>(m->data));
      }
      g_list_free(members);
   }
   g_object_unref(parser);
   return names;
}

/* A member of the whole machine file as text. */
std::string MemberText(const char *name)
{
   std::string text = Take(winsim_save_machine_json());
   JsonParser *parser = json_parser_new();
   std::string member;
   if (json_parser_load_from_data(parser, text.data(), (gssize)text.size(), NULL)) {
      JsonNode *node = json_object_get_member(json_node_get_object(json_parser_get_root(parser)), name);
      member = node != NULL ? Take(json_to_string(node, FALSE)) : "";
   }
   g_object_unref(parser);
   return member;
}

class ComponentsFile : public ::testing::Test {
protected:
   void SetUp() override
   {
      winsim_reset();
      char *error = NULL;
      ASSERT_TRUE(winsim_load_machine_json(kMachine, sizeof kMachine - 1, &error)) << error;
   }
   void TearDown() override
   {
      WinsimSetCallHooks(WinsimCallHooks{ NULL, NULL });
      winsim_reset();
      EXPECT_EQ(0, winsim_open_total());
   }
};

TEST_F(ComponentsFile, SavesTheNamedComponentsAlone)
{
   std::string saved = Take(WinsimSaveComponentsJson(kStandIns));
   std::vector<std::string> members = Members(saved);
   for (const char *member : { "os", "adapters", "disks", "storage", "installer", "driverStore", "pendingPackages" }) {
      EXPECT_NE(members.end(), std::find(members.begin(), members.end(), member)) << member;
   }
   for (const char *member : { "registry", "files", "services", "modules", "uptimeMs" }) {
      EXPECT_EQ(members.end(), std::find(members.begin(), members.end(), member)) << member;
   }
   EXPECT_EQ(std::vector<std::string>({ "adapters", "disks", "storage" }),
             Members(Take(WinsimSaveComponentsJson({ "storage" }))));
}

/* A saved subset loads back into the same machine; the other components are left as they are. */
TEST_F(ComponentsFile, LoadsTheNamedComponentsAndLeavesTheRest)
{
   std::string standIns = Take(WinsimSaveComponentsJson(kStandIns));
   std::string registry = MemberText("registry");
   ASSERT_TRUE(winsim_storage_set_disk_state(0, TRUE, TRUE, WINSIM_OFFLINE_REASON_POLICY));
   winsim_set_os_version(6, 3, 9600, 0);
   ASSERT_NE(standIns, Take(WinsimSaveComponentsJson(kStandIns)));

   std::string error;
   ASSERT_TRUE(WinsimLoadComponentsJson(standIns.data(), standIns.size(), kStandIns, &error)) << error;
   EXPECT_EQ(standIns, Take(WinsimSaveComponentsJson(kStandIns)));
   EXPECT_EQ(registry, MemberText("registry"));
   EXPECT_NE("", registry);
}

TEST_F(ComponentsFile, RefusedTextLeavesThoseComponentsEmptyAndNamesThePlace)
{
   struct Case {
      const char *text;
      const char *place;
   } cases[] = {
      { R"({"disks": [{"adapter": "PCI\\VEN_NONE\\0", "address": 0, "busType": 10}]})", "disks[0]" },
      /* Another component's member is no member of this file. */
      { R"({"registry": []})", "registry" },
      { R"({"disks": )", "machine file:1:11: the text ends where a value was expected" },
      { "[]", "expected an object" },
   };
   std::string registry = MemberText("registry");
   for (const Case &c : cases) {
      SCOPED_TRACE(c.text);
      ASSERT_TRUE(winsim_load_machine_json(kMachine, sizeof kMachine - 1, NULL));
      ASSERT_EQ(2u, winsim_storage_disk_count());
      std::string error;
      EXPECT_FALSE(WinsimLoadComponentsJson(c.text, strlen(c.text), kStandIns, &error));
      EXPECT_NE(std::string::npos, error.find(c.place)) << error;
      EXPECT_EQ(0u, winsim_storage_disk_count());
      EXPECT_EQ(registry, MemberText("registry"));
   }
}

struct HookLog {
   int begins = 0;
   int ends = 0;
   int depth = 0;             /* hooks running now */
   int nested = 0;            /* a hook that ran inside a hook */
   std::vector<unsigned> disksAtEnd;
};

HookLog gLog;

void CountBegin(void)
{
   gLog.nested += gLog.depth;
   gLog.depth++;
   gLog.begins++;
   winsim_calls_total();       /* a call from inside a hook is no outermost call */
   gLog.depth--;
}

void CountEnd(void)
{
   gLog.nested += gLog.depth;
   gLog.depth++;
   gLog.ends++;
   gLog.disksAtEnd.push_back(winsim_storage_disk_count());
   gLog.depth--;
}

TEST_F(ComponentsFile, HooksRunOncePerOutermostCallAfterItsChange)
{
   gLog = HookLog();
   WinsimSetCallHooks(WinsimCallHooks{ CountBegin, CountEnd });
   struct Case {
      const char *what;
      void (*call)(void);
      unsigned disksAfter;
   } cases[] = {
      { "a plain call", [] { winsim_calls_total(); }, 2 },
      /* The load runs the components' loads and saves inside its own lock. */
      { "a load", [] { winsim_load_machine_json("{}", 2, NULL); }, 0 },
      { "a reset", [] { winsim_reset(); }, 0 },
      { "a reload", [] { winsim_load_machine_json(kMachine, sizeof kMachine - 1, NULL); }, 2 },
   };
   int calls = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      c.call();
      calls++;
      EXPECT_EQ(calls, gLog.begins);
      EXPECT_EQ(calls, gLog.ends);
      ASSERT_EQ((size_t)calls, gLog.disksAtEnd.size());
      EXPECT_EQ(c.disksAfter, gLog.disksAtEnd.back()) << "the end hook sees the call's change";
   }
   EXPECT_EQ(0, gLog.nested);
   WinsimSetCallHooks(WinsimCallHooks{ NULL, NULL });
   winsim_calls_total();
   EXPECT_EQ(calls, gLog.ends);
}

} // namespace
