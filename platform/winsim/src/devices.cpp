/*
 * devices.cpp --
 *
 *    Configuration Manager of the simulated machine: the device tree (a root node, storage
 *    adapters under it, disks under those), CM_Locate_DevNodeW, CM_Get_Parent and
 *    CM_Get_DevNode_PropertyW with Configuration Manager's result codes. A DEVINST is the
 *    node's place in the table plus one, so 0 is never a node. The nodes are made by the
 *    storage provider from its adapters and disks, which is also how they reach the machine
 *    file.
 */

#include "devices.h"

#include <stdio.h>
#include <string.h>

#include <unordered_map>
#include <vector>

namespace {

struct DevProperty {
   DEVPROPKEY key;
   DEVPROPTYPE type;
   std::vector<BYTE> data;
};

struct DevNode {
   bool present;
   std::u16string instanceId;
   DEVINST parent;
   unsigned children;
   std::vector<DevProperty> properties;
   ULONGLONG arrivesAt = 0;     /* on the machine's clock; 0: there from the boot */
};

struct DeviceTree {
   std::vector<DevNode> nodes;                          /* nodes[dn - 1] */
   std::unordered_map<std::u16string, DEVINST> byId;    /* lower-case ID -> node */
};

const char16_t kRootId[] = u"HTREE\\ROOT\\0";

DeviceTree &Tree()
{
   static DeviceTree tree;
   return tree;
}

void ResetTree(void)
{
   DeviceTree &tree = Tree();
   tree.nodes.clear();
   tree.byId.clear();
   tree.nodes.push_back(DevNode{ true, kRootId, 0, 0, {} });
   tree.byId[WinsimLowerCase(kRootId)] = 1;
}

DevNode *NodeOf(DEVINST dn)
{
   DeviceTree &tree = Tree();
   if (tree.nodes.empty()) {
      ResetTree();
   }
   if (dn == 0 || dn > tree.nodes.size() || !tree.nodes[dn - 1].present) {
      return NULL;
   }
   return &tree.nodes[dn - 1];
}

bool SameKey(const DEVPROPKEY &a, const DEVPROPKEY &b)
{
   return a.pid == b.pid && a.fmtid.Data1 == b.fmtid.Data1 && a.fmtid.Data2 == b.fmtid.Data2 &&
          a.fmtid.Data3 == b.fmtid.Data3 && memcmp(a.fmtid.Data4, b.fmtid.Data4, 8) == 0;
}

bool ValidId(const std::u16string &instanceId)
{
   return !instanceId.empty() && instanceId.size() < WINSIM_MAX_DEVICE_ID_LEN;
}

size_t TextLength(const WCHAR *text)
{
   size_t n = 0;
   while (text[n] != 0) {
      n++;
   }
   return n;
}

/* A node in an argument text: its instance ID, or its number when it is no node. */
std::string NodeArg(DEVINST dn)
{
   const DevNode *node = NodeOf(dn);
   return node != NULL ? WinsimUtf16ToUtf8(node->instanceId.c_str()) : std::to_string(dn);
}

/* A property key by its name, or as "{fmtid} pid". */
std::string KeyArg(const DEVPROPKEY *key)
{
   if (key == NULL) {
      return "NULL";
   }
   if (SameKey(*key, DEVPKEY_Device_Address)) {
      return "DEVPKEY_Device_Address";
   }
   if (SameKey(*key, DEVPKEY_Device_BusNumber)) {
      return "DEVPKEY_Device_BusNumber";
   }
   const GUID &g = key->fmtid;
   char text[64];
   snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x} %u", (unsigned)g.Data1,
            g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
            g.Data4[7], (unsigned)key->pid);
   return text;
}

void ResetDevices(void)
{
   ResetTree();
}

void SaveDevices(JsonBuilder *)
{
   /* Nodes are saved with the adapters and disks that make them. */
}

bool LoadDevices(JsonRead *, const JsonAt &)
{
   return true;
}

} // namespace

/* Before storage (30), which rebuilds the nodes from its adapters and disks. */
WINSIM_COMPONENT(kDevicesComponent, "devices", NULL, 29, ResetDevices, SaveDevices, LoadDevices, NULL);

DEVINST WinsimDevRoot(void)
{
   NodeOf(1);
   return 1;
}

DEVINST WinsimDevFind(const std::u16string &instanceId)
{
   WinsimDevRoot();
   DeviceTree &tree = Tree();
   auto it = tree.byId.find(WinsimLowerCase(instanceId));
   return it == tree.byId.end() ? 0 : it->second;
}

bool WinsimDevIdInUse(const std::u16string &instanceId)
{
   return WinsimDevFind(instanceId) != 0;
}

DEVINST WinsimDevAddNode(const std::u16string &instanceId, DEVINST parent)
{
   DevNode *parentNode = NodeOf(parent);
   if (parentNode == NULL || !ValidId(instanceId) || WinsimDevIdInUse(instanceId)) {
      return 0;
   }
   parentNode->children++;
   DeviceTree &tree = Tree();
   tree.nodes.push_back(DevNode{ true, instanceId, parent, 0, {} });
   DEVINST dn = (DEVINST)tree.nodes.size();
   tree.byId[WinsimLowerCase(instanceId)] = dn;
   return dn;
}

bool WinsimDevRename(DEVINST node, const std::u16string &instanceId)
{
   DevNode *devNode = NodeOf(node);
   if (devNode == NULL || !ValidId(instanceId)) {
      return false;
   }
   DEVINST holder = WinsimDevFind(instanceId);
   if (holder != 0 && holder != node) {
      return false;
   }
   DeviceTree &tree = Tree();
   tree.byId.erase(WinsimLowerCase(devNode->instanceId));
   devNode->instanceId = instanceId;
   tree.byId[WinsimLowerCase(instanceId)] = node;
   return true;
}

bool WinsimDevRemove(DEVINST node)
{
   DevNode *devNode = NodeOf(node);
   if (devNode == NULL || devNode->children != 0 || devNode->parent == 0) {
      return false;
   }
   NodeOf(devNode->parent)->children--;
   Tree().byId.erase(WinsimLowerCase(devNode->instanceId));
   devNode->present = false;
   devNode->properties.clear();
   return true;
}

void WinsimDevSetArrival(DEVINST node, ULONGLONG at)
{
   DevNode *devNode = NodeOf(node);
   if (devNode != NULL) {
      devNode->arrivesAt = at;
   }
}

bool WinsimDevArrived(DEVINST node)
{
   DevNode *devNode = NodeOf(node);
   return devNode != NULL && WinsimClockNow() >= devNode->arrivesAt;
}

std::u16string WinsimDevInstanceId(DEVINST node)
{
   DevNode *devNode = NodeOf(node);
   return devNode == NULL ? std::u16string() : devNode->instanceId;
}

DEVINST WinsimDevParent(DEVINST node)
{
   DevNode *devNode = NodeOf(node);
   return devNode == NULL ? 0 : devNode->parent;
}

void WinsimDevSetUint32(DEVINST node, const DEVPROPKEY &key, DWORD value)
{
   DevNode *devNode = NodeOf(node);
   if (devNode == NULL) {
      return;
   }
   std::vector<BYTE> data(sizeof value);
   memcpy(data.data(), &value, sizeof value);
   for (DevProperty &property : devNode->properties) {
      if (SameKey(property.key, key)) {
         property.type = DEVPROP_TYPE_UINT32;
         property.data = data;
         return;
      }
   }
   devNode->properties.push_back(DevProperty{ key, DEVPROP_TYPE_UINT32, data });
}

bool WinsimDevGetUint32(DEVINST node, const DEVPROPKEY &key, DWORD *value)
{
   DevNode *devNode = NodeOf(node);
   if (devNode == NULL) {
      return false;
   }
   for (const DevProperty &property : devNode->properties) {
      if (SameKey(property.key, key) && property.type == DEVPROP_TYPE_UINT32) {
         memcpy(value, property.data.data(), sizeof *value);
         return true;
      }
   }
   return false;
}

bool WinsimDevRemoveProperty(DEVINST node, const DEVPROPKEY &key)
{
   DevNode *devNode = NodeOf(node);
   if (devNode == NULL) {
      return false;
   }
   for (size_t i = 0; i < devNode->properties.size(); i++) {
      if (SameKey(devNode->properties[i].key, key)) {
         devNode->properties.erase(devNode->properties.begin() + (ptrdiff_t)i);
         return true;
      }
   }
   return false;
}

/*
 * Finds a present node by instance ID; NULL or "" is the root. Out argument untouched on
 * failure.
 */
CONFIGRET WINAPI CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Text("id", pDeviceID).Hex("flags", ulFlags);
   CONFIGRET armed = WinsimEnterCallWith("CM_Locate_DevNodeW", args.Str(), "");
   if (armed != CR_SUCCESS) {
      return armed;
   }
   if (pdnDevInst == NULL) {
      return CR_INVALID_POINTER;
   }
   if ((ulFlags & ~(ULONG)0x7) != 0) {
      return CR_INVALID_FLAG;
   }
   if (pDeviceID == NULL || pDeviceID[0] == 0) {
      *pdnDevInst = WinsimDevRoot();
      return CR_SUCCESS;
   }
   size_t length = TextLength(pDeviceID);
   if (length >= WINSIM_MAX_DEVICE_ID_LEN) {
      return CR_INVALID_DEVICE_ID;
   }
   DEVINST dn = WinsimDevFind(std::u16string(pDeviceID, length));
   if (dn == 0 || !WinsimDevArrived(dn)) {
      return CR_NO_SUCH_DEVNODE;
   }
   *pdnDevInst = dn;
   return CR_SUCCESS;
}

/* The parent of a node; the root has none. Out argument untouched on failure. */
CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Raw("node", NodeArg(dnDevInst)).Hex("flags", ulFlags);
   CONFIGRET armed = WinsimEnterCallWith("CM_Get_Parent", args.Str(), "");
   if (armed != CR_SUCCESS) {
      return armed;
   }
   if (pdnDevInst == NULL) {
      return CR_INVALID_POINTER;
   }
   if (ulFlags != 0) {
      return CR_INVALID_FLAG;
   }
   DevNode *node = NodeOf(dnDevInst);
   if (node == NULL || !WinsimDevArrived(dnDevInst)) {
      return CR_INVALID_DEVNODE;
   }
   if (node->parent == 0) {
      return CR_NO_SUCH_DEVNODE;
   }
   *pdnDevInst = node->parent;
   return CR_SUCCESS;
}

/*
 * Reads one property. A missing one gives CR_NO_SUCH_VALUE with type DEVPROP_TYPE_EMPTY and
 * size 0; a buffer too small (or none, with size 0) gives CR_BUFFER_SMALL with the type and the
 * size needed, the buffer untouched.
 */
CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY *PropertyKey,
                                          DEVPROPTYPE *PropertyType, PBYTE PropertyBuffer,
                                          PULONG PropertyBufferSize, ULONG ulFlags)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Raw("node", NodeArg(dnDevInst)).Raw("key", KeyArg(PropertyKey)).Pointer("buffer", PropertyBuffer);
   args.Raw("bufferSize", PropertyBufferSize == NULL ? "NULL" : std::to_string(*PropertyBufferSize));
   args.Hex("flags", ulFlags);
   CONFIGRET armed = WinsimEnterCallWith("CM_Get_DevNode_PropertyW", args.Str(), "");
   if (armed != CR_SUCCESS) {
      return armed;
   }
   if (PropertyKey == NULL || PropertyType == NULL || PropertyBufferSize == NULL ||
       (PropertyBuffer == NULL && *PropertyBufferSize != 0)) {
      return CR_INVALID_POINTER;
   }
   if (ulFlags != 0) {
      return CR_INVALID_FLAG;
   }
   DevNode *node = NodeOf(dnDevInst);
   if (node == NULL || !WinsimDevArrived(dnDevInst)) {
      return CR_INVALID_DEVNODE;
   }
   for (const DevProperty &property : node->properties) {
      if (!SameKey(property.key, *PropertyKey)) {
         continue;
      }
      ULONG needed = (ULONG)property.data.size();
      *PropertyType = property.type;
      if (*PropertyBufferSize < needed) {
         *PropertyBufferSize = needed;
         return CR_BUFFER_SMALL;
      }
      memcpy(PropertyBuffer, property.data.data(), needed);
      *PropertyBufferSize = needed;
      return CR_SUCCESS;
   }
   *PropertyType = DEVPROP_TYPE_EMPTY;
   *PropertyBufferSize = 0;
   return CR_NO_SUCH_VALUE;
}
