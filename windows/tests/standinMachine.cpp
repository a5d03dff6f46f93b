/*
 * standinMachine.cpp --
 *
 *    winsim.dll's control API for the stand-in tests (see standinMachine.h).
 */

#include "standinMachine.h"

#include <glib.h>
#include <json-glib/json-glib.h>

#include "winsim/winsim.h"
#include "winsim/winsim_drivers.h"
#include "winsim/winsim_storage.h"

bool StandinLoadMachine(const std::string &json, std::string *error)
{
   // The reset comes first, so nothing of an earlier machine is left even when the new text is
   // then refused.
   winsim_reset();
   char *text = NULL;
   bool ok = winsim_load_machine_json(json.data(), json.size(), &text) != FALSE;
   *error = text != NULL ? text : "";
   // The error string has been filled by now: with the machine's text, or emptied when there was
   // none. g_free accepts NULL, so both cases end here.
   g_free(text);
   return ok;
}

std::vector<StandinDisk> StandinDisks(void)
{
   // The rows are copied into plain C++ values before they are given back, so the caller has
   // nothing to free.
   unsigned count = 0;
   WinsimDiskInfo *rows = winsim_storage_list_disks(&count);
   std::vector<StandinDisk> disks;
   for (unsigned i = 0; i < count; i++) {
      const WinsimDiskInfo &row = rows[i];
      disks.push_back(StandinDisk{ row.path, row.instanceId, row.adapter, row.busType, row.offline != FALSE,
                                   row.readOnly != FALSE, row.offlineReason, row.address, row.parentBus,
                                   row.parentAddress });
   }
   winsim_storage_free_disks(rows, count);
   return disks;
}

std::string StandinDiskTable(void)
{
   // A line carries the path, instance id, bus type, both flags and the offline reason, for
   // example "... bus 10 offline 0 readOnly 0 reason 0". A change in adapter or address alone does
   // not show, but a change in disk order does.
   std::string table;
   for (const StandinDisk &disk : StandinDisks()) {
      char *line = g_strdup_printf("%s %s bus %u offline %d readOnly %d reason %u\n", disk.path.c_str(),
                                   disk.instanceId.c_str(), disk.busType, disk.offline, disk.readOnly,
                                   disk.offlineReason);
      table += line;
      g_free(line);
   }
   return table;
}

std::vector<StandinPackage> StandinDriverStore(void)
{
   std::vector<StandinPackage> store;
   WinsimDriverPackage package;
   // The call itself ends the loop, by returning false at the first index without a package. Its
   // one result variable is filled again in each round, so the values are copied out at once.
   for (unsigned i = 0; winsim_driver_store_package(i, &package); i++) {
      store.push_back(StandinPackage{ package.inf, package.publishedName, package.service, package.driverFile,
                                      package.version, package.storage != FALSE, package.pending != FALSE });
   }
   return store;
}

unsigned StandinPendingPackages(void)
{
   return winsim_pending_package_count();
}

void StandinReboot(void)
{
   winsim_reboot();
}

int StandinOpenTotal(void)
{
   return winsim_open_total();
}

// The count is looked up by the exported function's own name, such as "CM_Get_Parent".
unsigned StandinCallsOf(const char *operation)
{
   return winsim_calls_of(operation);
}

namespace {

/* The array member `name` of a JSON object text; NULL (and the parser left to free) otherwise. */
JsonArray *ArrayMember(JsonParser *parser, const std::string &text, const char *name)
{
   // The order of these tests matters: white space alone loads without error but leaves no root,
   // and a root has to exist before its type can be asked.
   if (!json_parser_load_from_data(parser, text.data(), (gssize)text.size(), NULL) ||
       json_parser_get_root(parser) == NULL || !JSON_NODE_HOLDS_OBJECT(json_parser_get_root(parser))) {
      return NULL;
   }
   JsonNode *member = json_object_get_member(json_node_get_object(json_parser_get_root(parser)), name);
   // The array is borrowed from the parser's tree, so the caller must finish with it before
   // releasing the parser.
   return member != NULL && JSON_NODE_HOLDS_ARRAY(member) ? json_node_get_array(member) : NULL;
}

} // namespace

bool StandinStateFileDisksOffline(const std::string &text, std::vector<bool> *offline)
{
   JsonParser *parser = json_parser_new();
   JsonArray *disks = ArrayMember(parser, text, "disks");
   // The output is cleared even when the member is missing. The return value then tells a missing
   // or wrongly typed array (false) from an empty one (true).
   offline->clear();
   for (guint i = 0; disks != NULL && i < json_array_get_length(disks); i++) {
      JsonObject *disk = json_array_get_object_element(disks, i);
      // A disk entry without the member counts as online.
      offline->push_back(json_object_get_boolean_member_with_default(disk, "offline", FALSE) != FALSE);
   }
   g_object_unref(parser);
   // The array is gone with the parser by now, so only the pointer is tested and nothing is read
   // through it.
   return disks != NULL;
}

bool StandinStateFilePending(const std::string &text, std::vector<std::string> *pending)
{
   JsonParser *parser = json_parser_new();
   JsonArray *names = ArrayMember(parser, text, "pendingPackages");
   pending->clear();
   for (guint i = 0; names != NULL && i < json_array_get_length(names); i++) {
      // Each name is copied into the vector, because the text it points to goes with the parser
      // below.
      pending->push_back(json_array_get_string_element(names, i));
   }
   g_object_unref(parser);
   return names != NULL;
}
