/*
 * win32Registry.cpp --
 *
 *    winsim.dll's registry on the real one. The machine file's "registry" section is read by
 *    registryFile.cpp into a key tree held here only for the length of a load or a save: a load
 *    lays that tree out with RegCreateKeyExW/RegSetValueExW, a save fills it from the real keys
 *    below the roots the machine cares for (the keys laid out, the plug-in's own, the services'),
 *    so the section reads and writes exactly as winsim's does. The other components reach the
 *    registry through the WinsimReg* helpers, on the real one.
 */

#include "registryTree.h"
#include "win32Backend.h"
#include "win32Calls.h"

#include "jsonread/jsonRead.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace {

/* Keys the plug-in writes, saved whether a machine file laid them out or not. */
const char16_t *const kPlugInRoots[] = { u"SOFTWARE\\Korvane, Inc." };
#define SERVICES_KEY u"System\\CurrentControlSet\\Services\\"

std::shared_ptr<RegNode> &Staging()
{
   static std::shared_ptr<RegNode> root = std::make_shared<RegNode>();
   return root;
}

/* A subkey of the staging tree. */
std::shared_ptr<RegNode> AddSubkey(const std::shared_ptr<RegNode> &parent, const std::u16string &name)
{
   std::shared_ptr<RegNode> node;
   bool created = false;
   RegCreatePath(parent, std::vector<std::u16string>(1, name), false, &node, &created);
   return node;
}

/*
 * Lays a staged key and everything below it out on the real registry, listing the roots of what
 * is saved and reset: the outermost key it made, and the keys that were there with content
 * added (the file lists them, or they hold values).
 */
uint32_t LayOut(const RegNode &node, bool aboveMade, std::string *failed)
{
   bool made = false;
   if (node.parent != NULL) {
      std::u16string path = RegKeyPath(node);
      uint32_t rc = Win32RegCreate(path, node.isVolatile, node.keyClass, &made);
      for (size_t i = 0; rc == 0 && i < node.values.size(); i++) {
         const RegValue &value = node.values.at(i);
         rc = Win32RegWrite(path, value.name, value.type, value.data);
      }
      if (rc != 0) {
         *failed = RegUtf8(path);
         return rc;
      }
      bool content = node.subkeys.empty() || !node.values.empty() || node.isVolatile || !node.keyClass.empty();
      if ((made && !aboveMade) || (!made && content)) {
         Win32LaidOutAdd(WIN32_LAID_KEYS, path);
      }
   }
   for (const RegNode &subkey : node.subkeys) {
      uint32_t rc = LayOut(subkey, made || aboveMade, failed);
      if (rc != 0) {
         return rc;
      }
   }
   return 0;
}

/* Reads a real key and what is below it into the staging tree. */
void ReadReal(const std::shared_ptr<RegNode> &node, const std::u16string &path)
{
   Win32Key key;
   if (Win32RegReadKey(path, &key) != 0) {
      return;
   }
   node->keyClass = key.keyClass;
   node->isVolatile = key.isVolatile;
   for (const Win32Value &value : key.values) {
      RegStoreValue(*node, value.name, value.type, value.data);
   }
   for (const std::u16string &name : key.subkeys) {
      std::u16string below = path + u"\\" + name;
      if (WinsimEqualNoCase(below, WIN32_LAID_OUT_KEY)) {
         continue;
      }
      if (RegFindSubkey(*node, name) == NULL) {
         std::shared_ptr<RegNode> subkey = AddSubkey(node, name);
         if (subkey != NULL) {
            ReadReal(subkey, below);
         }
      }
   }
}

/* The roots a save reads: laid out, the plug-in's, the services'; none below another. */
std::vector<std::u16string> SavedRoots(void)
{
   std::vector<std::u16string> roots = Win32LaidOutList(WIN32_LAID_KEYS);
   for (const char16_t *root : kPlugInRoots) {
      roots.push_back(root);
   }
   for (const std::u16string &service : Win32LaidOutList(WIN32_LAID_SERVICES)) {
      roots.push_back(SERVICES_KEY + service);
   }
   std::vector<std::u16string> kept;
   for (const std::u16string &root : roots) {
      bool below = false;
      for (const std::u16string &other : roots) {
         std::u16string prefix = WinsimLowerCase(other) + u"\\";
         below = below || WinsimLowerCase(root).compare(0, prefix.size(), prefix) == 0;
      }
      bool twice = std::any_of(kept.begin(), kept.end(), [&](const std::u16string &k) { return WinsimEqualNoCase(k, root); });
      if (!below && !twice) {
         kept.push_back(root);
      }
   }
   return kept;
}

/* Removes what was laid out and the plug-in's keys; the services' keys go with their services. */
void RegistryReset(void)
{
   std::vector<std::u16string> services;
   for (const std::u16string &service : Win32LaidOutList(WIN32_LAID_SERVICES)) {
      services.push_back(WinsimLowerCase(SERVICES_KEY + service));
   }
   for (const std::u16string &root : SavedRoots()) {
      std::u16string lower = WinsimLowerCase(root);
      if (std::any_of(services.begin(), services.end(), [&](const std::u16string &service) {
             return lower == service || lower.compare(0, service.size() + 1, service + u"\\") == 0;
          })) {
         continue;
      }
      uint32_t rc = Win32RegDeleteTree(root);
      if (rc != 0) {
         g_warning("winsim: cannot remove the key %s: %u", RegUtf8(root).c_str(), rc);
      }
   }
   Win32LaidOutClear(WIN32_LAID_KEYS);
   Staging() = std::make_shared<RegNode>();
}

void Win32RegistrySave(JsonBuilder *builder)
{
   Staging() = std::make_shared<RegNode>();
   for (const std::u16string &root : SavedRoots()) {
      if (!Win32RegExists(root)) {
         continue;
      }
      std::vector<std::u16string> parts;
      std::shared_ptr<RegNode> node;
      bool created = false;
      if (RegSplitPath(root, &parts) == ERROR_SUCCESS &&
          RegCreatePath(Staging(), parts, false, &node, &created) == ERROR_SUCCESS) {
         ReadReal(node, root);
      }
   }
   RegistrySave(builder);
   Staging() = std::make_shared<RegNode>();
}

bool Win32RegistryLoad(JsonRead *read, const JsonAt &machine)
{
   JsonAt files = JsonReadMember(machine, "registryFiles");
   if (JsonReadPresent(files)) {
      return JsonReadFail(read, files, "registry files are not read on the Win32 back end; list the keys in \"registry\"");
   }
   Staging() = std::make_shared<RegNode>();
   bool ok = RegistryLoad(read, machine);
   std::string failed;
   uint32_t rc = ok ? LayOut(*Staging(), false, &failed) : 0;
   Staging() = std::make_shared<RegNode>();
   return ok && (rc == 0 || Win32Refuse(read, JsonReadMember(machine, "registry"), "laying out the key " + failed, rc));
}

const char *const kWin32RegistryMembers[] = { "registry", "registryFiles", NULL };

WINSIM_COMPONENT(gRegistryComponent, "registry", kWin32RegistryMembers, 10, RegistryReset, Win32RegistrySave,
                 Win32RegistryLoad, NULL);

} // namespace

/* The key tree registryFile.cpp reads the section into and writes it from. */

std::shared_ptr<RegNode> RegRoot(void)
{
   return Staging();
}

/* The registry as the other components see it. */

bool WinsimRegKeyExists(const std::u16string &path)
{
   WINSIM_LOCKED();
   return Win32RegExists(path);
}

bool WinsimRegGetValue(const std::u16string &path, const std::u16string &name, DWORD *type, std::vector<BYTE> *data)
{
   WINSIM_LOCKED();
   uint32_t valueType = 0;
   std::vector<uint8_t> bytes;
   if (Win32RegRead(path, name, &valueType, &bytes) != 0) {
      return false;
   }
   if (type != NULL) {
      *type = valueType;
   }
   if (data != NULL) {
      *data = bytes;
   }
   return true;
}

void WinsimRegSetValue(const std::u16string &path, const std::u16string &name, DWORD type,
                       const std::vector<BYTE> &data)
{
   WINSIM_LOCKED();
   WinsimRegCreateKey(path);
   uint32_t rc = Win32RegWrite(path, name, type, data);
   if (rc != 0) {
      g_warning("winsim: cannot set %s\\%s: %u", RegUtf8(path).c_str(), RegUtf8(name).c_str(), rc);
   }
}

void WinsimRegCreateKey(const std::u16string &path)
{
   WINSIM_LOCKED();
   bool created = false;
   uint32_t rc = Win32RegCreate(path, false, u"", &created);
   if (rc != 0) {
      g_warning("winsim: cannot create %s: %u", RegUtf8(path).c_str(), rc);
   }
}

std::vector<std::u16string> WinsimRegSubkeys(const std::u16string &path)
{
   WINSIM_LOCKED();
   Win32Key key;
   if (Win32RegReadKey(path, &key) != 0) {
      return std::vector<std::u16string>();
   }
   return key.subkeys;
}
