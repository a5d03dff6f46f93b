/*
 * machineState.cpp --
 */

#include "machineState.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "winsim/winsim.h"
#include "winsim/winsim_storage.h"

// Reads the simulated machine through winsim's control calls and turns it into JSON trees and
// lines of text. The disk table is built straight from winsim's disk list, while the registry and
// the saved state are cut out of the machine file text that winsim writes, which is parsed anew on
// each call. The one-line form and the disk history work only on such trees, so they can print
// states taken earlier in a run. The functions that build trees return a JsonPtr that owns the
// result; the text functions borrow the nodes they are given.
static void AddMemberString(JsonBuilder *b, const char *name, const char *value)
{
   json_builder_set_member_name(b, name);
   json_builder_add_string_value(b, value != NULL ? value : "");
}

static void AddMemberInt(JsonBuilder *b, const char *name, gint64 value)
{
   json_builder_set_member_name(b, name);
   json_builder_add_int_value(b, value);
}

// BOOL is a plain int, so the value is compared with FALSE: 2 gives true just as 1 does.
static void AddMemberBool(JsonBuilder *b, const char *name, BOOL value)
{
   json_builder_set_member_name(b, name);
   json_builder_add_boolean_value(b, value != FALSE);
}

JsonPtr MachineDiskTable(void)
{
   unsigned count = 0;
   // The list belongs to winsim and goes back through winsim_storage_free_disks with the same
   // count. The builder copies the strings, so the table does not depend on the list once it is
   // built.
   WinsimDiskInfo *disks = winsim_storage_list_disks(&count);
   JsonBuilder *b = json_builder_new();
   json_builder_begin_array(b);
   for (unsigned i = 0; i < count; i++) {
      const WinsimDiskInfo &d = disks[i];
      json_builder_begin_object(b);
      AddMemberInt(b, "index", d.index);
      AddMemberString(b, "adapter", d.adapter);
      AddMemberInt(b, "address", d.address);
      AddMemberInt(b, "parentBus", d.parentBus);
      AddMemberInt(b, "parentAddress", d.parentAddress);
      AddMemberInt(b, "busType", d.busType);
      AddMemberBool(b, "offline", d.offline);
      AddMemberBool(b, "readOnly", d.readOnly);
      AddMemberInt(b, "offlineReason", d.offlineReason);
      AddMemberString(b, "path", d.path);
      AddMemberString(b, "instanceId", d.instanceId);
      AddMemberBool(b, "present", d.present);
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
   if (disks != NULL) {
      winsim_storage_free_disks(disks, count);
   }
   JsonPtr table = JsonAdopt(json_builder_get_root(b));
   g_object_unref(b);
   return table;
}

// Returns an object node even when winsim gives no text or the text does not parse to an object,
// so callers can take the object out of the result without a check of their own.
JsonPtr MachineSaved(void)
{
   char *text = winsim_save_machine_json();
   JsonParser *parser = json_parser_new();
   JsonPtr machine;
   if (text != NULL && json_parser_load_from_data(parser, text, -1, NULL) &&
       JSON_NODE_HOLDS_OBJECT(json_parser_get_root(parser))) {
      // The parser owns its root. The copied node holds its own reference to the object, which is
      // what keeps the tree alive after the parser is released.
      machine = JsonAdopt(json_node_copy(json_parser_get_root(parser)));
   }
   g_object_unref(parser);
   g_free(text);
   if (!machine) {
      machine = JsonAdopt(json_node_init_object(json_node_alloc(), json_object_new()));
   }
   return machine;
}

JsonPtr MachineRegistry(void)
{
   JsonPtr machine = MachineSaved();
   JsonNode *member = json_object_get_member(json_node_get_object(machine.get()), "registry");
   JsonPtr registry;
   if (member != NULL) {
      // The member lives in the tree that `machine` frees on return, so the caller gets a node of
      // its own.
      registry = JsonAdopt(json_node_copy(member));
   } else {
      registry = JsonAdopt(json_node_init_array(json_node_alloc(), json_array_new()));
   }
   return registry;
}

// Walks the registry part of the saved machine once, gathering the disk entries in a builder of
// their own. Whether there is a store at all is known only after the last key, so the result
// object is put together after the loop.
JsonPtr MachineSavedState(void)
{
   static const char kStore[] = "software\\korvane, inc.\\korvane tools\\hallix\\onlinedisks";
   static const char kMark[] = "software\\korvane, inc.\\korvane tools\\hallix\\rebootpending";
   JsonPtr machine = MachineSaved();
   JsonObject *object = json_node_get_object(machine.get());
   JsonArray *keys = json_object_has_member(object, "registry") ? json_object_get_array_member(object, "registry") : NULL;
   JsonBuilder *entries = json_builder_new();
   json_builder_begin_array(entries);
   bool store = false, sealed = false, mark = false;
   for (guint i = 0; keys != NULL && i < json_array_get_length(keys); i++) {
      JsonObject *key = json_array_get_object_element(keys, i);
      // Registry key names ignore case, so the name is lowered to match the two constants, which
      // must therefore stay in lower case.
      char *name = g_ascii_strdown(json_object_get_string_member(key, "key"), -1);
      JsonArray *values = json_object_has_member(key, "values") ? json_object_get_array_member(key, "values") : NULL;
      bool isStore = strcmp(name, kStore) == 0;
      // sizeof counts the closing NUL, so sizeof kStore - 1 is the index just past the prefix.
      // Asking for a backslash there keeps a sibling such as "onlinedisks2" from passing as a
      // subkey of the store.
      bool isEntry = g_str_has_prefix(name, kStore) && name[sizeof kStore - 1] == '\\';
      mark = mark || strcmp(name, kMark) == 0;
      store = store || isStore || isEntry;   /* a key with nothing but subkeys is not listed */
      for (guint v = 0; values != NULL && v < json_array_get_length(values); v++) {
         JsonObject *value = json_array_get_object_element(values, v);
         const char *valueName = json_object_get_string_member(value, "name");
         JsonNode *data = json_object_get_member(value, "data");
         // Stays -1 unless the value is a REG_DWORD with an integer as data. No DWORD reads as -1,
         // so this marks a value of the wrong type for both tests below.
         gint64 bits = data != NULL && JSON_NODE_HOLDS_VALUE(data) && json_node_get_value_type(data) == G_TYPE_INT64 &&
                             g_ascii_strcasecmp(json_object_get_string_member(value, "type"), "REG_DWORD") == 0
                          ? json_node_get_int(data)
                          : -1;
         // The seal counts only on the store key itself and only with the value 1. A value of this
         // name in a subkey is listed as an entry like the others.
         if (isStore && g_ascii_strcasecmp(valueName, "SavedAtShutdown") == 0) {
            sealed = bits == 1;
            continue;
         }
         if (!isEntry) {
            continue;
         }
         /* "0x2:0x10" and "0x0" as the plug-in names the location: 2:10:0. */
         unsigned bus = 0, adapter = 0, address = 0;
         json_builder_begin_object(entries);
         // Bit 0 is offline and bit 1 is read-only, so 0 is online and writable and 3 is both
         // offline and read-only. A number above 3, a wrong type (-1) or a name that is not in hex
         // form sends the value to the other branch, which keeps it as found.
         if (sscanf(name + sizeof kStore, "0x%x:0x%x", &bus, &adapter) == 2 && sscanf(valueName, "0x%x", &address) == 1 &&
             bits >= 0 && bits <= 3) {
            // Three numbers of up to 8 hex digits, two colons and the NUL need 27 bytes at most.
            char location[40];
            g_snprintf(location, sizeof location, "%x:%x:%x", bus, adapter, address);
            json_builder_set_member_name(entries, "location");
            json_builder_add_string_value(entries, location);
            json_builder_set_member_name(entries, "offline");
            json_builder_add_boolean_value(entries, (bits & 1) != 0);
            json_builder_set_member_name(entries, "readOnly");
            json_builder_add_boolean_value(entries, (bits & 2) != 0);
         } else {
            json_builder_set_member_name(entries, "key");
            // sizeof kStore also steps over the backslash, so what is left is the subkey's name,
            // in lower case.
            json_builder_add_string_value(entries, name + sizeof kStore);
            json_builder_set_member_name(entries, "value");
            json_builder_add_string_value(entries, valueName);
            json_builder_set_member_name(entries, "data");
            json_builder_add_value(entries, data != NULL ? json_node_copy(data) : json_node_new(JSON_NODE_NULL));
         }
         json_builder_end_object(entries);
      }
      g_free(name);
   }
   json_builder_end_array(entries);

   JsonBuilder *b = json_builder_new();
   json_builder_begin_object(b);
   json_builder_set_member_name(b, "store");
   if (store) {
      json_builder_begin_object(b);
      json_builder_set_member_name(b, "sealed");
      json_builder_add_boolean_value(b, sealed);
      json_builder_set_member_name(b, "entries");
      // json_builder_add_value takes over the node that json_builder_get_root returns, so only the
      // builder itself is left to release. Without a store the entries are dropped along with it.
      json_builder_add_value(b, json_builder_get_root(entries));
      json_builder_end_object(b);
   } else {
      json_builder_add_null_value(b);
   }
   g_object_unref(entries);
   json_builder_set_member_name(b, "mark");
   json_builder_add_boolean_value(b, mark);
   json_builder_set_member_name(b, "pendingPackages");
   JsonNode *pending = json_object_get_member(object, "pendingPackages");
   if (pending != NULL && JSON_NODE_HOLDS_ARRAY(pending)) {
      json_builder_add_value(b, json_node_copy(pending));
   } else {
      // A machine without the member gives an empty array, so readers of the state can rely on an
      // array being there.
      json_builder_begin_array(b);
      json_builder_end_array(b);
   }
   json_builder_end_object(b);
   JsonPtr state = JsonAdopt(json_builder_get_root(b));
   g_object_unref(b);
   return state;
}

// Expects a state as MachineSavedState builds it: "mark" and "pendingPackages" are read without
// asking whether they exist. An absent store and a store without entries read differently, "store
// absent" against "store empty".
std::string MachineSavedStateLine(JsonNode *state)
{
   JsonObject *object = json_node_get_object(state);
   JsonNode *store = json_object_get_member(object, "store");
   std::string line = "store ";
   if (store == NULL || JSON_NODE_HOLDS_NULL(store)) {
      line += "absent";
   } else {
      JsonObject *storeObject = json_node_get_object(store);
      JsonArray *entries = json_object_get_array_member(storeObject, "entries");
      std::string listed;
      for (guint i = 0; i < json_array_get_length(entries); i++) {
         JsonObject *entry = json_array_get_object_element(entries, i);
         listed += listed.empty() ? "" : "; ";
         // "location" tells a well-formed entry from one kept as found. The latter is shown as
         // key\value with a question mark, and its data is left out of the line.
         if (json_object_has_member(entry, "location")) {
            listed += std::string(json_object_get_string_member(entry, "location")) + " " +
                      (json_object_get_boolean_member(entry, "offline") ? "offline" : "online") +
                      (json_object_get_boolean_member(entry, "readOnly") ? ", read-only" : "");
         } else {
            listed += std::string(json_object_get_string_member(entry, "key")) + "\\" +
                      json_object_get_string_member(entry, "value") + " ?";
         }
      }
      line += listed.empty() ? "empty" : "[" + listed + "]";
      line += json_object_get_boolean_member(storeObject, "sealed") ? " sealed" : "";
   }
   line += std::string("; mark ") + (json_object_get_boolean_member(object, "mark") ? "present" : "absent") + "; pending ";
   JsonArray *packages = json_object_get_array_member(object, "pendingPackages");
   std::string pending;
   for (guint i = 0; i < json_array_get_length(packages); i++) {
      JsonNode *package = json_array_get_element(packages, i);
      // The package list is copied from the machine as it is, so an element that is not a string
      // is shown as "?" and not passed to the string getter.
      pending += std::string(pending.empty() ? "" : " ") +
                 (JSON_NODE_HOLDS_VALUE(package) && json_node_get_value_type(package) == G_TYPE_STRING
                     ? json_node_get_string(package)
                     : "?");
   }
   return line + (pending.empty() ? "none" : pending);
}

// Returns NULL for a bus type without a name here; the disk history then prints the number, as in
// "type 7".
static const char *BusTypeName(gint64 busType)
{
   switch (busType) {
   case WINSIM_BUS_TYPE_SCSI: return "SCSI";
   case WINSIM_BUS_TYPE_ATA: return "ATA";
   case WINSIM_BUS_TYPE_ISCSI: return "iSCSI";
   case WINSIM_BUS_TYPE_SAS: return "SAS";
   case WINSIM_BUS_TYPE_SATA: return "SATA";
   case WINSIM_BUS_TYPE_NVME: return "NVMe";
   default: return NULL;
   }
}

/* "online", "offline (policy), read-only", ... */
static std::string DiskStateText(JsonObject *d)
{
   std::string text = json_object_get_boolean_member(d, "offline") ? "offline" : "online";
   gint64 reason = json_object_get_int_member(d, "offlineReason");
   // The reason is added whatever the offline flag says, so a disk that is online with a reason
   // still shows it.
   if (reason == 1) {
      text += " (policy)";
   } else if (reason != 0) {
      text += " (reason " + std::to_string(reason) + ")";
   }
   if (json_object_get_boolean_member(d, "readOnly")) {
      text += ", read-only";
   }
   // Tables without "present" are accepted, and their disks count as arrived.
   if (json_object_has_member(d, "present") && !json_object_get_boolean_member(d, "present")) {
      text = "not arrived: " + text;
   }
   return text;
}

// Looks a disk up by its "index" member and not by its position, so the tables of a history need
// not list the disks in the same order. Returns NULL for a missing table, one that is not an
// array, or an unknown index.
static JsonObject *DiskRow(JsonNode *table, gint64 index)
{
   JsonArray *rows = table != NULL && JSON_NODE_HOLDS_ARRAY(table) ? json_node_get_array(table) : NULL;
   for (guint i = 0; rows != NULL && i < json_array_get_length(rows); i++) {
      JsonObject *row = json_array_get_object_element(rows, i);
      if (json_object_get_int_member(row, "index") == index) {
         return row;
      }
   }
   return NULL;
}

static void AddCell(std::string *line, const std::string &text, size_t width)
{
   *line += text;
   // Pads to the column width plus a gap of two: "disk" in a column 8 wide gets 6 spaces. The
   // minimum keeps the unsigned subtraction from wrapping if a text is longer than the width; it
   // then gets just the gap.
   line->append(width + 2 - std::min(width, text.size()), ' ');
}

// Fills a grid of strings first and prints it second, since a column's width is known only when
// its last row is filled.
std::string MachineDiskHistory(const std::vector<DiskColumn> &columns, const char *indent)
{
   /* Disks are never added or removed while a scenario runs, so the first table names them all. */
   JsonNode *first = columns.empty() ? NULL : columns.front().table;
   JsonArray *disks = first != NULL && JSON_NODE_HOLDS_ARRAY(first) ? json_node_get_array(first) : NULL;
   if (disks == NULL || json_array_get_length(disks) == 0) {
      return "disks: none\n";
   }
   // Row 0 holds the titles, so the disk at position i of the first table goes to row i + 1.
   std::vector<std::vector<std::string>> cells(json_array_get_length(disks) + 1);
   cells[0] = { "disk", "bus", "location" };
   for (const DiskColumn &column : columns) {
      cells[0].push_back(column.title);
   }
   for (guint i = 0; i < json_array_get_length(disks); i++) {
      JsonObject *d = json_array_get_object_element(disks, i);
      gint64 index = json_object_get_int_member(d, "index");
      const char *bus = BusTypeName(json_object_get_int_member(d, "busType"));
      char *location = g_strdup_printf("%" G_GINT64_MODIFIER "x:%" G_GINT64_MODIFIER "x:%" G_GINT64_MODIFIER "x",
                                       json_object_get_int_member(d, "parentBus"),
                                       json_object_get_int_member(d, "parentAddress"),
                                       json_object_get_int_member(d, "address"));
      std::vector<std::string> &row = cells[i + 1];
      // The row makes a std::string of its own from `location`, so the C string can be freed right
      // after.
      row = { std::to_string(index),
              bus != NULL ? bus : "type " + std::to_string(json_object_get_int_member(d, "busType")), location };
      g_free(location);
      for (const DiskColumn &column : columns) {
         JsonObject *state = DiskRow(column.table, index);
         // A dash marks a table that has no row for this disk. The cell has to be filled, as cells
         // are matched to columns by their position alone.
         row.push_back(state != NULL ? DiskStateText(state) : "-");
      }
   }
   std::vector<size_t> widths(cells[0].size(), 0);
   for (const std::vector<std::string> &row : cells) {
      for (size_t c = 0; c < row.size(); c++) {
         widths[c] = std::max(widths[c], row[c].size());
      }
   }
   std::string out;
   for (const std::vector<std::string> &row : cells) {
      std::string line = indent;
      for (size_t c = 0; c < row.size(); c++) {
         AddCell(&line, row[c], widths[c]);
      }
      // The last cell is padded like the others, so the spaces at the end of the line are cut off
      // again.
      while (!line.empty() && line.back() == ' ') {
         line.pop_back();
      }
      out += line + "\n";
   }
   return out;
}
