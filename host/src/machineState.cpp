/*
 * machineState.cpp --
 */

#include "machineState.h"

#include <algorithm>

#include "winsim/winsim.h"
#include "winsim/winsim_storage.h"

// Reads the simulated machine into JSON and turns disk tables into text. MachineDiskTable builds
// its array from winsim's disk list, while MachineSaved parses winsim's saved text and
// MachineRegistry copies one member out of that result. MachineDiskHistory works only on tables
// made earlier: it finds a disk's row in each by index, words its state and pads the cells into
// columns. DiskColumn holds a bare pointer, so its table must outlive that call.
static void AddMemberString(JsonBuilder *b, const char *name, const char *value)
{
   json_builder_set_member_name(b, name);
   // A null string is written as "", so the member is there and is a string for whoever reads the
   // table.
   json_builder_add_string_value(b, value != NULL ? value : "");
}

static void AddMemberInt(JsonBuilder *b, const char *name, gint64 value)
{
   json_builder_set_member_name(b, name);
   json_builder_add_int_value(b, value);
}

static void AddMemberBool(JsonBuilder *b, const char *name, BOOL value)
{
   json_builder_set_member_name(b, name);
   // BOOL is an integer type; the comparison turns any non-zero value into a plain true.
   json_builder_add_boolean_value(b, value != FALSE);
}

JsonPtr MachineDiskTable(void)
{
   unsigned count = 0;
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
   // The builder hands out a root of its own for the caller to keep, so the builder can be
   // released right after.
   JsonPtr table = JsonAdopt(json_builder_get_root(b));
   g_object_unref(b);
   return table;
}

JsonPtr MachineSaved(void)
{
   char *text = winsim_save_machine_json();
   JsonParser *parser = json_parser_new();
   JsonPtr machine;
   if (text != NULL && json_parser_load_from_data(parser, text, -1, NULL) &&
       JSON_NODE_HOLDS_OBJECT(json_parser_get_root(parser))) {
      // The parser owns its root and is released below, so the result has to be a copy.
      machine = JsonAdopt(json_node_copy(json_parser_get_root(parser)));
   }
   g_object_unref(parser);
   g_free(text);
   if (!machine) {
      // Missing or unreadable text gives an empty object, never a null result, which lets
      // MachineRegistry look up its member without a check.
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
      // The member still belongs to the machine object, which goes away on return; hence the copy.
      registry = JsonAdopt(json_node_copy(member));
   } else {
      registry = JsonAdopt(json_node_init_array(json_node_alloc(), json_array_new()));
   }
   return registry;
}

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
   if (reason == 1) {
      // An offline disk with reason 1 reads "offline (policy)", one with reason 4 "offline (reason
      // 4)", and reason 0 adds nothing.
      text += " (policy)";
   } else if (reason != 0) {
      text += " (reason " + std::to_string(reason) + ")";
   }
   if (json_object_get_boolean_member(d, "readOnly")) {
      text += ", read-only";
   }
   // A table without "present" counts its disks as arrived. Otherwise the prefix goes before the
   // whole state, as in "not arrived: offline, read-only".
   if (json_object_has_member(d, "present") && !json_object_get_boolean_member(d, "present")) {
      text = "not arrived: " + text;
   }
   return text;
}

// The row returned still belongs to the table. Null means that the table is missing, is no array
// or has no such disk.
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
   // With width 8, "online" gets 8 + 2 - 6 = 4 spaces. The min keeps the unsigned subtraction from
   // wrapping when the text is wider than the column; two spaces then remain.
   line->append(width + 2 - std::min(width, text.size()), ' ');
}

std::string MachineDiskHistory(const std::vector<DiskColumn> &columns, const char *indent)
{
   /* Disks are never added or removed while a scenario runs, so the first table names them all. */
   JsonNode *first = columns.empty() ? NULL : columns.front().table;
   JsonArray *disks = first != NULL && JSON_NODE_HOLDS_ARRAY(first) ? json_node_get_array(first) : NULL;
   if (disks == NULL || json_array_get_length(disks) == 0) {
      return "disks: none\n";
   }
   std::vector<std::vector<std::string>> cells(json_array_get_length(disks) + 1);
   // Row 0 is the heading, so disk i of the first table goes to row i + 1.
   cells[0] = { "disk", "bus", "location" };
   for (const DiskColumn &column : columns) {
      cells[0].push_back(column.title);
   }
   for (guint i = 0; i < json_array_get_length(disks); i++) {
      JsonObject *d = json_array_get_object_element(disks, i);
      gint64 index = json_object_get_int_member(d, "index");
      const char *bus = BusTypeName(json_object_get_int_member(d, "busType"));
      // All three numbers are in hex: bus 3, adapter address 16 and disk address 0 give "3:10:0".
      char *location = g_strdup_printf("%" G_GINT64_MODIFIER "x:%" G_GINT64_MODIFIER "x:%" G_GINT64_MODIFIER "x",
                                       json_object_get_int_member(d, "parentBus"),
                                       json_object_get_int_member(d, "parentAddress"),
                                       json_object_get_int_member(d, "address"));
      std::vector<std::string> &row = cells[i + 1];
      row = { std::to_string(index),
              bus != NULL ? bus : "type " + std::to_string(json_object_get_int_member(d, "busType")), location };
      g_free(location);
      for (const DiskColumn &column : columns) {
         // Matched by disk index, not by position; a table that lacks the disk shows "-".
         JsonObject *state = DiskRow(column.table, index);
         row.push_back(state != NULL ? DiskStateText(state) : "-");
      }
   }
   std::vector<size_t> widths(cells[0].size(), 0);
   for (const std::vector<std::string> &row : cells) {
      for (size_t c = 0; c < row.size(); c++) {
         // Each row has three fixed cells and one per column, as the heading has, so c stays
         // within widths.
         widths[c] = std::max(widths[c], row[c].size());
      }
   }
   std::string out;
   for (const std::vector<std::string> &row : cells) {
      std::string line = indent;
      for (size_t c = 0; c < row.size(); c++) {
         AddCell(&line, row[c], widths[c]);
      }
      // The last cell is padded like the others; this drops the spaces it leaves at the line's
      // end.
      while (!line.empty() && line.back() == ' ') {
         line.pop_back();
      }
      out += line + "\n";
   }
   return out;
}
