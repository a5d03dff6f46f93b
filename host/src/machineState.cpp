/*
 * machineState.cpp --
 */

#include "machineState.h"

#include "winsim/winsim.h"
#include "winsim/winsim_storage.h"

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

static void AddMemberBool(JsonBuilder *b, const char *name, BOOL value)
{
   json_builder_set_member_name(b, name);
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

JsonPtr MachineRegistry(void)
{
   char *text = winsim_save_machine_json();
   JsonParser *parser = json_parser_new();
   JsonPtr registry;
   if (text != NULL && json_parser_load_from_data(parser, text, -1, NULL)) {
      JsonNode *root = json_parser_get_root(parser);
      JsonNode *member = JSON_NODE_HOLDS_OBJECT(root) ? json_object_get_member(json_node_get_object(root), "registry")
                                                      : NULL;
      if (member != NULL) {
         registry = JsonAdopt(json_node_copy(member));
      }
   }
   g_object_unref(parser);
   g_free(text);
   if (!registry) {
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

std::string MachineDescribeDisks(JsonNode *table, const char *indent)
{
   JsonArray *rows = table != NULL && JSON_NODE_HOLDS_ARRAY(table) ? json_node_get_array(table) : NULL;
   if (rows == NULL || json_array_get_length(rows) == 0) {
      return std::string(indent) + "none\n";
   }
   std::string out;
   for (guint i = 0; i < json_array_get_length(rows); i++) {
      JsonObject *d = json_array_get_object_element(rows, i);
      gint64 busType = json_object_get_int_member(d, "busType");
      const char *bus = BusTypeName(busType);
      gint64 reason = json_object_get_int_member(d, "offlineReason");
      char *why = reason == 0 ? g_strdup("") : reason == 1 ? g_strdup(" (policy)")
                                           : g_strdup_printf(" (reason %" G_GINT64_FORMAT ")", reason);
      char *line = g_strdup_printf(
         "%sdisk %" G_GINT64_FORMAT "  %s (%" G_GINT64_FORMAT ")  adapter bus %" G_GINT64_FORMAT " address 0x%"
         G_GINT64_MODIFIER "x, disk address 0x%" G_GINT64_MODIFIER "x: %s%s%s\n",
         indent, json_object_get_int_member(d, "index"), bus != NULL ? bus : "other", busType,
         json_object_get_int_member(d, "parentBus"), json_object_get_int_member(d, "parentAddress"),
         json_object_get_int_member(d, "address"), json_object_get_boolean_member(d, "offline") ? "offline" : "online",
         why, json_object_get_boolean_member(d, "readOnly") ? ", read-only" : "");
      g_free(why);
      out += line;
      g_free(line);
   }
   return out;
}
