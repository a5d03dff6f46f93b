/*
 * win32Services.cpp --
 *
 *    winsim.dll's services on the real service manager: the machine file's "services" laid out
 *    with CreateServiceW/ChangeServiceConfigW (a running one started, on the driver image the
 *    "files" section laid out), saved from QueryServiceStatusEx; and the services the driver
 *    installer creates and points at their images.
 */

#include "machineSections.h"
#include "serviceTable.h"
#include "win32Backend.h"
#include "win32Calls.h"
#include "win32Image.h"

#include "jsonread/jsonRead.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace {

#define SERVICES_KEY u"System\\CurrentControlSet\\Services\\"
#define MAX_SERVICE_NAME 255
/* How long a driver service may take to start or stop. */
constexpr uint32_t kServiceWaitMs = 10000;

bool ValidServiceName(const std::u16string &name)
{
   return !name.empty() && name.size() <= MAX_SERVICE_NAME && name.find(u'\\') == std::u16string::npos &&
          name.find(u'/') == std::u16string::npos;
}

std::u16string DefaultImage(const std::u16string &name)
{
   return u"\\SystemRoot\\System32\\drivers\\" + name + u".sys";
}

std::vector<uint8_t> TextBytes(const std::u16string &text)
{
   std::vector<uint8_t> data((text.size() + 1) * sizeof(char16_t), 0);
   memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
   return data;
}

std::vector<uint8_t> DwordBytes(DWORD value)
{
   std::vector<uint8_t> data(4);
   memcpy(data.data(), &value, 4);
   return data;
}

/* What a service's key held before the manager wrote it, to be put back. */
struct KeyBefore {
   bool created = false;       /* the manager made the service now */
   bool hadImage = false;      /* the key had an "ImagePath" of its own */
   Win32Key key;
};

/*
 * Creates the service when the manager has none of that name (CreateServiceW), or changes its
 * type. The manager writes its whole configuration into the service's key, at this and at every
 * later change: KeepKey then puts back what the key held before.
 */
uint32_t Ensure(const std::u16string &name, DWORD type, const std::u16string *imagePath, KeyBefore *before)
{
   if (Win32ServiceExists(name)) {
      return type == WIN32_NO_CHANGE ? 0 : Win32ServiceConfigure(name, type, WIN32_NO_CHANGE, u"");
   }
   /* Without an image path of its own, the manager starts it on the one its key names. */
   std::u16string image = imagePath != NULL ? *imagePath : DefaultImage(name);
   if (Win32RegReadKey(SERVICES_KEY + name, &before->key) == 0) {
      for (const Win32Value &value : before->key.values) {
         if (WinsimEqualNoCase(value.name, u"ImagePath")) {
            before->hadImage = true;
            std::u16string text(value.data.size() / 2, u'\0');
            memcpy(&text[0], value.data.data(), text.size() * 2);
            text.resize(std::char_traits<char16_t>::length(text.c_str()));
            image = imagePath != NULL || text.empty() ? image : text;
         }
      }
   }
   uint32_t rc = Win32ServiceCreate(name, type == WIN32_NO_CHANGE ? SERVICE_KERNEL_DRIVER : type, image,
                                    &before->created);
   if (rc == 0) {
      Win32LaidOutAdd(WIN32_LAID_SERVICES, name);
   }
   return rc;
}

/*
 * The values the key held before the manager made the service (but a type given now), and
 * without an image path of its own or before, no "ImagePath": as a service whose key was
 * written by hand.
 */
uint32_t KeepKey(const std::u16string &name, DWORD type, bool hasImage, const KeyBefore &before)
{
   uint32_t rc = 0;
   if (!before.created) {
      return 0;
   }
   for (const Win32Value &value : before.key.values) {
      if (type == WIN32_NO_CHANGE || !WinsimEqualNoCase(value.name, u"Type")) {
         rc = rc != 0 ? rc : Win32RegWrite(SERVICES_KEY + name, value.name, value.type, value.data);
      }
   }
   if (!hasImage && !before.hadImage) {
      rc = rc != 0 ? rc : Win32RegDeleteValue(SERVICES_KEY + name, u"ImagePath");
   }
   return rc;
}

/*
 * The type the machine's service manager writes "ImagePath" in: REG_EXPAND_SZ as Windows' does
 * (the default), or REG_SZ. Wine's own writes REG_SZ; WinsimServiceSetImagePath writes the value
 * again in the machine's type. Kept beside the lists of what was laid out, for later processes.
 */
#define IMAGE_PATH_TYPE u"Image Path Type"

DWORD ImagePathType(void)
{
   uint32_t type = 0;
   std::vector<uint8_t> data;
   DWORD value = REG_EXPAND_SZ;
   if (Win32RegRead(WIN32_LAID_OUT_KEY, IMAGE_PATH_TYPE, &type, &data) == 0 && type == REG_DWORD && data.size() == 4) {
      memcpy(&value, data.data(), 4);
   }
   return value;
}

uint32_t SetImagePathType(DWORD type)
{
   bool created = false;
   uint32_t rc = Win32RegCreate(WIN32_LAID_OUT_KEY, false, u"", &created);
   return rc != 0 ? rc : Win32RegWrite(WIN32_LAID_OUT_KEY, IMAGE_PATH_TYPE, REG_DWORD, DwordBytes(type));
}

/* Machine file. */

/*
 * Removes the services laid out. A running driver cannot be stopped on Wine, nor deleted
 * (it would only be marked for deletion): it stays, and stays listed.
 */
void ServicesReset(void)
{
   std::vector<std::u16string> kept;
   for (const std::u16string &name : Win32LaidOutList(WIN32_LAID_SERVICES)) {
      uint32_t state = 0;
      if (Win32ServiceState(name, &state) == 0 && state != SERVICE_STOPPED) {
         kept.push_back(name);
         continue;
      }
      uint32_t rc = Win32ServiceDelete(name);
      if (rc == 0) {
         rc = Win32RegDeleteTree(SERVICES_KEY + name);
      }
      if (rc != 0) {
         g_warning("winsim: cannot remove the service %s: %u", WinsimUtf16ToUtf8(name.c_str()).c_str(), rc);
      }
   }
   Win32LaidOutClear(WIN32_LAID_SERVICES);
   for (const std::u16string &name : kept) {
      Win32LaidOutAdd(WIN32_LAID_SERVICES, name);
   }
   SetImagePathType(REG_EXPAND_SZ);
}

void ServicesSave(JsonBuilder *builder)
{
   std::vector<std::u16string> names = Win32LaidOutList(WIN32_LAID_SERVICES);
   std::sort(names.begin(), names.end(),
             [](const std::u16string &a, const std::u16string &b) { return WinsimLowerCase(a) < WinsimLowerCase(b); });
   json_builder_set_member_name(builder, "services");
   json_builder_begin_array(builder);
   for (const std::u16string &name : names) {
      uint32_t state = 0;
      if (Win32ServiceState(name, &state) != 0) {
         continue;
      }
      WinsimSaveServiceEntry(builder, name, state);
   }
   json_builder_end_array(builder);
   WinsimSaveServiceManager(builder, ImagePathType());
}

bool LoadServiceManager(JsonRead *read, const JsonAt &machine)
{
   DWORD type = REG_EXPAND_SZ;
   if (!WinsimReadServiceManager(read, machine, &type)) {
      return false;
   }
   uint32_t rc = SetImagePathType(type);
   return rc == 0 || Win32Refuse(read, JsonReadMember(machine, "serviceManager"),
                                 "keeping the service manager's image path type", rc);
}

/*
 * A service whose image cannot run (a path Wine's loader does not resolve, a file that is not
 * there: the machine file's case) runs on an image of its own beside the drivers; its key is
 * written afterwards, so it names the machine file's image. After a reboot it starts on that.
 */
uint32_t StartOnStandIn(const std::u16string &name)
{
   std::u16string image = WinsimSystemFolder() + u"\\drivers\\winsim-" + name + u".sys";
   bool isFolder = false;
   uint32_t rc = Win32Attributes(image, &isFolder) == 0 ? 0 : Win32WriteFile(image, Win32DriverImage());
   rc = rc != 0 ? rc : Win32ServiceConfigure(name, WIN32_NO_CHANGE, WIN32_NO_CHANGE, image);
   return rc != 0 ? rc : Win32ServiceStart(name, kServiceWaitMs);
}

/*
 * Stopped is how a new service starts; a running one is started, and starts again with the
 * system after a reboot. The states between (pending, paused) a driver cannot be held in.
 */
bool LayOutState(JsonRead *read, const JsonAt &at, const std::u16string &name, DWORD state)
{
   uint32_t current = 0, rc = Win32ServiceState(name, &current);
   if (rc == 0 && current == state) {
      return true;
   }
   if (state == SERVICE_STOPPED) {
      rc = rc != 0 ? rc : Win32ServiceStop(name, kServiceWaitMs);
      return rc == 0 || Win32Refuse(read, at, "stopping the service", rc);
   }
   if (state != SERVICE_RUNNING) {
      return JsonReadFail(read, at, "only 1 (stopped) and 4 (running) can be laid out on a real service manager");
   }
   /* A driver starts with the system, another service automatically. */
   if (rc == 0 && Win32ServiceConfigure(name, WIN32_NO_CHANGE, 1 /* SERVICE_SYSTEM_START */, u"") != 0) {
      rc = Win32ServiceConfigure(name, WIN32_NO_CHANGE, 2 /* SERVICE_AUTO_START */, u"");
   }
   if (rc == 0 && Win32ServiceStart(name, kServiceWaitMs) != 0) {
      rc = StartOnStandIn(name);
   }
   return rc == 0 || Win32Refuse(read, at, "starting the service", rc);
}

bool LoadService(JsonRead *read, const JsonAt &entry)
{
   WinsimServiceEntry service;
   if (!WinsimReadServiceEntry(read, entry, &service)) {
      return false;
   }
   const std::u16string &wide = service.name, &image = service.imagePath;
   DWORD newType = service.type >= 0 ? (DWORD)service.type : WIN32_NO_CHANGE;
   KeyBefore before;
   uint32_t rc = Ensure(wide, newType, service.hasImagePath ? &image : NULL, &before);
   if (rc != 0) {
      return Win32Refuse(read, entry, "creating the service", rc);
   }
   /* The state first: starting one changes its configuration, which rewrites its key. */
   if (!LayOutState(read, JsonReadMember(entry, "state"), wide, service.state)) {
      return false;
   }
   rc = KeepKey(wide, newType, service.hasImagePath, before);
   /* The image path as the machine file gives it, in winsim's type; Wine's manager writes REG_SZ. */
   if (rc == 0 && service.hasImagePath) {
      rc = Win32RegWrite(SERVICES_KEY + wide, u"ImagePath", REG_EXPAND_SZ, TextBytes(image));
   }
   if (rc == 0 && service.deleteFlag >= 0) {
      rc = Win32RegWrite(SERVICES_KEY + wide, u"DeleteFlag", REG_DWORD, DwordBytes((DWORD)service.deleteFlag));
   }
   return rc == 0 || Win32Refuse(read, entry, "writing the service's key", rc);
}

bool ServicesLoad(JsonRead *read, const JsonAt &machine)
{
   JsonAt services = JsonReadMember(machine, "services");
   return LoadServiceManager(read, machine) &&
          (!JsonReadPresent(services) ||
           JsonReadArray(read, services, [&](const JsonAt &entry) { return LoadService(read, entry); }));
}

const char *const kServicesMembers[] = { "services", "serviceManager", NULL };

/* After "files" (20): a running driver is started on its image. */
WINSIM_COMPONENT(gServicesComponent, "services", kServicesMembers, 22, ServicesReset, ServicesSave, ServicesLoad,
                 NULL);

} // namespace

bool WinsimServiceExists(const std::string &name)
{
   WINSIM_LOCKED();
   std::u16string wide = WinsimUtf8ToUtf16(name.c_str());
   return ValidServiceName(wide) && Win32ServiceExists(wide);
}

void WinsimServiceEnsure(const std::string &name, DWORD type)
{
   WINSIM_LOCKED();
   std::u16string wide = WinsimUtf8ToUtf16(name.c_str());
   KeyBefore before;
   uint32_t rc = ValidServiceName(wide) && !Win32ServiceExists(wide) ? Ensure(wide, type, NULL, &before) : 0;
   if (rc == 0) {
      rc = KeepKey(wide, type, false, before);
   }
   if (rc != 0) {
      g_warning("winsim: cannot create the service %s: %u", name.c_str(), rc);
   }
}

/* As the service manager writes it, in the type the machine's manager uses. */
void WinsimServiceSetImagePath(const std::string &name, const std::u16string &imagePath)
{
   WINSIM_LOCKED();
   std::u16string wide = WinsimUtf8ToUtf16(name.c_str());
   uint32_t rc = ValidServiceName(wide) ? Win32ServiceConfigure(wide, WIN32_NO_CHANGE, WIN32_NO_CHANGE, imagePath) : 0;
   if (rc == 0 && ValidServiceName(wide)) {
      rc = Win32RegWrite(SERVICES_KEY + wide, u"ImagePath", ImagePathType(), TextBytes(imagePath));
   }
   if (rc != 0) {
      g_warning("winsim: cannot set the image path of the service %s: %u", name.c_str(), rc);
   }
}
