/*
 * modules.cpp --
 *
 *    Loadable modules: LoadLibraryW, LoadLibraryExW with its search flags, GetProcAddress and
 *    FreeLibrary with reference counts. A module is a DLL file in a folder whose exports are
 *    functions the machine implements. Machine-file section "modules".
 */

#include "files.h"
#include "handleText.h"
#include "installer.h"
#include "machineSections.h"

#include "jsonread/jsonRead.h"

#include <glib.h>
#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "winsim/winsim_drivers.h"

namespace {

/* winerror.h: the file is not a valid image. */
#define WINSIM_ERROR_BAD_EXE_FORMAT 193L

struct ModuleDef {
   std::u16string path;                 /* full path of the DLL */
   std::vector<std::string> exports;
};

// An HMODULE is the address of one of these records. The key leads back to its ModuleDef and to
// its entry in the loaded map.
struct LoadedModule {
   std::u16string key;
   int references;
};

// loaded and handles point at the same records, so a change to one needs the same change to the
// other. The table owns the records, and Unload and DropLoaded delete them.
struct ModuleTable {
   std::map<std::u16string, ModuleDef> defs;          /* by path key */
   std::map<std::u16string, LoadedModule *> loaded;   /* by path key */
   std::set<LoadedModule *> handles;
};

// A function-local static is built on first use, so code that runs during static initialization
// can call this too.
ModuleTable &Modules()
{
   static ModuleTable table;
   return table;
}

struct KnownExport {
   const char *name;
   FARPROC proc;
};

const KnownExport kKnownExports[] = {
   /* Through void (*)(void), the type that converts to any function type. */
   { "DiInstallDriverW", reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&WinsimDiInstallDriverW)) },
};

// NULL means the machine does not implement the name. AddModule and LoadModule refuse such an
// export, so a defined module's exports all resolve in GetProcAddress.
FARPROC KnownProc(const std::string &name)
{
   for (const KnownExport &known : kKnownExports) {
      if (name == known.name) {
         return known.proc;
      }
   }
   return NULL;
}

bool HasSeparator(const std::u16string &name)
{
   return name.find_first_of(u"\\/") != std::u16string::npos;
}

/* A bare name without an extension means a .dll; a trailing dot means none. */
std::u16string WithExtension(const std::u16string &name)
{
   if (!name.empty() && name.back() == u'.') {
      return name.substr(0, name.size() - 1);
   }
   // The dot is looked for in the leaf, so one in a folder name does not count: "C:\a.b\tool"
   // becomes "C:\a.b\tool.dll".
   return WinsimPathLeaf(name).find(u'.') == std::u16string::npos ? name + u".dll" : name;
}

/* 0 and the module's path key, or the loader's error for that place. */
DWORD Probe(const std::u16string &path, std::u16string *key)
{
   std::u16string full;
   DWORD rc = WinsimResolvePath(path, &full);
   if (rc != 0) {
      return rc;
   }
   *key = WinsimPathKey(full);
   // Definitions come before files because AddModule also puts a file at the module's path. Looked
   // up as a file first, a real module would be reported as a bad image.
   if (Modules().defs.count(*key) == 1) {
      return 0;
   }
   WinsimFile *file = NULL;
   bool isFolder = false;
   rc = WinsimLookupFile(full, &file, &isFolder);
   return rc == 0 ? (isFolder ? (DWORD)ERROR_ACCESS_DENIED : (DWORD)WINSIM_ERROR_BAD_EXE_FORMAT)
                  : (DWORD)ERROR_MOD_NOT_FOUND;
}

/*
 * The folders a bare name is searched in: the application folder, the system folder and the
 * Windows folder (the current directory is the system folder and there is no PATH), or only
 * where the LOAD_LIBRARY_SEARCH_ flags say.
 */
std::vector<std::u16string> SearchFolders(DWORD flags)
{
   // The mask includes LOAD_LIBRARY_SEARCH_USER_DIRS although no folder is added for it. That flag
   // alone therefore gives an empty list, and a bare name ends as ERROR_MOD_NOT_FOUND instead of
   // falling back to the standard search.
   const DWORD searchFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                             LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
   std::vector<std::u16string> folders;
   if ((flags & searchFlags) == 0) {
      folders = { WinsimApplicationFolder(), WinsimSystemFolder(), WinsimWindowsFolder() };
   } else {
      bool defaults = (flags & LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0;
      if (defaults || (flags & LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) {
         folders.push_back(WinsimApplicationFolder());
      }
      // The order of the pushes is the search order. The Windows folder is left out once a search
      // flag is given, even with the default directories.
      if (defaults || (flags & LOAD_LIBRARY_SEARCH_SYSTEM32)) {
         folders.push_back(WinsimSystemFolder());
      }
   }
   return folders;
}

/* Finds a DLL as the loader does: a path is taken as it is, a bare name is searched for. */
DWORD Find(const std::u16string &name, DWORD flags, std::u16string *key)
{
   std::u16string file = WithExtension(name);
   // The separator test decides between one probe and a search. The flags play no part for a name
   // with a path.
   if (HasSeparator(name)) {
      return Probe(file, key);
   }
   if (flags & LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR) {
      /* The DLL's own folder has no meaning for a bare name. */
      return ERROR_INVALID_PARAMETER;
   }
   for (const std::u16string &folder : SearchFolders(flags)) {
      DWORD rc = Probe(folder + u"\\" + file, key);
      // Any result but "not found" ends the search. A plain file or a folder with the DLL's name
      // in an earlier folder thus hides a module in a later one.
      if (rc != ERROR_MOD_NOT_FOUND) {
         return rc;
      }
   }
   return ERROR_MOD_NOT_FOUND;
}

/* The load's arguments, with the folders a bare name is searched in as "search". */
std::string LoadArgs(LPCWSTR name, HANDLE file, DWORD flags, bool withFlags)
{
   // The arguments are put together before Load checks them, so a NULL name and invalid flags must
   // be bearable here.
   WinsimArgs args;
   args.Text("name", name);
   if (withFlags) {
      args.Pointer("file", file).Hex("flags", flags);
   }
   if (name != NULL && !HasSeparator(name)) {
      std::u16string search;
      for (const std::u16string &folder : SearchFolders(flags)) {
         search += (search.empty() ? u"" : u";") + folder;
      }
      args.Text("search", search.c_str());
   }
   return args.Str();
}

HMODULE Load(LPCWSTR name, HANDLE file, DWORD flags, const char *call)
{
   // The gate is entered before any argument check, so a call that then fails is still reported to
   // it, and a fault it returns wins over the call's own error.
   DWORD fault = WinsimEnterCallWith(call, LoadArgs(name, file, flags, strcmp(call, "LoadLibraryExW") == 0), "");
   std::u16string key;
   // The order matters: name[0] is read once NULL is ruled out, and key is filled by Find, whose
   // success is the one way to reach rc 0.
   DWORD rc = fault != 0                       ? fault
              : name == NULL || file != NULL   ? (DWORD)ERROR_INVALID_PARAMETER
              : name[0] == 0                   ? (DWORD)ERROR_MOD_NOT_FOUND
                                               : Find(name, flags, &key);
   if (rc != 0) {
      SetLastError(rc);
      return NULL;
   }
   ModuleTable &table = Modules();
   // For a module not yet loaded, operator[] adds a null entry, which is filled just below. A
   // second load of the same path finds the record and returns the same handle with references at
   // 2.
   LoadedModule *module = table.loaded[key];
   if (module == NULL) {
      module = new LoadedModule{ key, 0 };
      table.loaded[key] = module;
      table.handles.insert(module);
   }
   module->references++;
   // Counted per successful load, not per module, to match the close that FreeLibrary counts per
   // successful call.
   WinsimCountOpen(WINSIM_COUNT_MODULE);
   return reinterpret_cast<HMODULE>(module);
}

// The handle is compared with the known records before anything reads through it, so an arbitrary
// number gives NULL rather than a bad access.
LoadedModule *Lookup(HMODULE handle)
{
   LoadedModule *module = reinterpret_cast<LoadedModule *>(handle);
   return Modules().handles.count(module) == 1 ? module : NULL;
}

/* A module handle as the DLL's path, or its number when it stands for no module. */
std::string ModuleArg(HMODULE handle)
{
   LoadedModule *module = Lookup(handle);
   // A loaded record can outlast its definition, since winsim_remove_module erases the definition
   // alone. Such a handle is shown as a number too.
   auto def = module != NULL ? Modules().defs.find(module->key) : Modules().defs.end();
   if (def != Modules().defs.end()) {
      return "\"" + WinsimUtf16ToUtf8(def->second.path.c_str()) + "\"";
   }
   return WinsimHandleText(handle);
}

// The map entry is erased through module->key, so the delete has to come last.
void Unload(LoadedModule *module)
{
   Modules().loaded.erase(module->key);
   Modules().handles.erase(module);
   delete module;
}

// The name must be a bare file name and gets no extension added. A NULL folder means the system
// folder; any other must start with a drive, a colon and a separator, so "C:/" passes while "C:"
// and "" fail.
bool FullModulePath(const char *name, const char *folder, std::u16string *full)
{
   if (name == NULL || name[0] == 0 || strpbrk(name, "\\/") != NULL) {
      return false;
   }
   std::u16string place = folder != NULL ? WinsimUtf8ToUtf16(folder) : WinsimSystemFolder();
   bool absolute = place.size() >= 3 && g_ascii_isalpha((gchar)place[0]) && place[1] == u':' &&
                   (place[2] == u'\\' || place[2] == u'/');
   return absolute && WinsimResolvePath(place + u"\\" + WinsimUtf8ToUtf16(name), full) == 0;
}

bool AddModule(const std::u16string &full, const std::vector<std::string> &exports)
{
   // Every export is checked before anything is stored, so a refused module leaves the tables
   // unchanged.
   for (const std::string &name : exports) {
      if (KnownProc(name) == NULL) {
         return false;
      }
   }
   // An existing definition of the same path is replaced. A module already loaded from there uses
   // the new exports, because GetProcAddress looks the definition up by key on each call.
   Modules().defs[WinsimPathKey(full)] = ModuleDef{ full, exports };
   WinsimFile file;
   file.path = full;
   WinsimPutFile(file);
   return true;
}

/* Machine file. */

void DropLoaded(void)
{
   // Records go whatever their reference count, and the definitions stay. Handles given out
   // earlier then fail in Lookup.
   ModuleTable &table = Modules();
   for (LoadedModule *module : table.handles) {
      delete module;
   }
   table.handles.clear();
   table.loaded.clear();
}

void ModulesReset(void)
{
   DropLoaded();
   Modules().defs.clear();
}

// Definitions alone are written, in path key order; loaded modules and their reference counts are
// not part of the machine file.
void ModulesSave(JsonBuilder *builder)
{
   json_builder_set_member_name(builder, "modules");
   json_builder_begin_array(builder);
   for (const auto &entry : Modules().defs) {
      WinsimSaveModuleEntry(builder, entry.second.path, entry.second.exports);
   }
   json_builder_end_array(builder);
}

bool LoadModule(JsonRead *read, const JsonAt &entry)
{
   WinsimModuleEntry module;
   if (!WinsimReadModuleEntry(read, entry, [](const std::string &name) { return KnownProc(name) != NULL; },
                              &module)) {
      return false;
   }
   std::u16string full;
   // A missing folder is passed as NULL and means the system folder, while an empty one is passed
   // on as "" and refused.
   if (!FullModulePath(module.name.c_str(), module.hasFolder ? module.folder.c_str() : NULL, &full)) {
      return JsonReadFail(read, entry, "expected a DLL name and a full folder path");
   }
   return AddModule(full, module.exports);
}

bool ModulesLoad(JsonRead *read, const JsonAt &machine)
{
   // A machine file without the section is valid and adds no modules.
   JsonAt modules = JsonReadMember(machine, "modules");
   return !JsonReadPresent(modules) ||
          JsonReadArray(read, modules, [&](const JsonAt &entry) { return LoadModule(read, entry); });
}

const char *const kModulesMembers[] = { "modules", NULL };

WINSIM_COMPONENT(gModulesComponent, "modules", kModulesMembers, 21, ModulesReset, ModulesSave, ModulesLoad, DropLoaded);

} // namespace

/* Win32. */

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
   // Load does not take the lock itself, so each entry point takes it first.
   WINSIM_LOCKED();
   return Load(lpLibFileName, NULL, 0, "LoadLibraryW");
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags)
{
   WINSIM_LOCKED();
   return Load(lpLibFileName, hFile, dwFlags, "LoadLibraryExW");
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
   WINSIM_LOCKED();
   uintptr_t procValue = reinterpret_cast<uintptr_t>(lpProcName);
   WinsimArgs args;
   args.Raw("module", ModuleArg(hModule));
   // The value is tested before it is used as text, because an ordinal is not an address that can
   // be read. NULL counts as ordinal 0.
   if (procValue < 0x10000) {
      args.Number("ordinal", procValue);
   } else {
      args.Text("proc", lpProcName);
   }
   DWORD fault = WinsimEnterCallWith("GetProcAddress", args.Str(), "");
   LoadedModule *module = Lookup(hModule);
   DWORD rc = fault != 0 ? fault : module == NULL ? (DWORD)ERROR_MOD_NOT_FOUND : 0;
   if (rc == 0) {
      const ModuleDef &def = Modules().defs[module->key];
      uintptr_t ordinal = reinterpret_cast<uintptr_t>(lpProcName);
      /* A value below 0x10000 is an ordinal: exports are numbered from 1 in their order. */
      if (ordinal < 0x10000) {
         // Ordinal 1 is exports[0]. With two exports, 2 gives exports[1], while 0 and 3 fall
         // through to ERROR_PROC_NOT_FOUND.
         if (ordinal >= 1 && ordinal <= def.exports.size()) {
            return KnownProc(def.exports[ordinal - 1]);
         }
      } else {
         for (const std::string &name : def.exports) {
            // Export names are matched with letter case, unlike a lookup that folds it.
            if (name == lpProcName) {
               return KnownProc(name);
            }
         }
      }
      rc = ERROR_PROC_NOT_FOUND;
   }
   SetLastError(rc);
   return NULL;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
   WINSIM_LOCKED();
   // The argument text is built while the record still exists; the unload below may delete it.
   DWORD fault = WinsimEnterCallWith("FreeLibrary", WinsimArgs().Raw("module", ModuleArg(hLibModule)).Str(), "");
   LoadedModule *module = Lookup(hLibModule);
   DWORD rc = fault != 0 ? fault : module == NULL ? (DWORD)ERROR_MOD_NOT_FOUND : 0;
   if (rc != 0) {
      SetLastError(rc);
      return FALSE;
   }
   WinsimCountClose(WINSIM_COUNT_MODULE);
   // After two loads the first call leaves references at 1 and the handle valid. The second
   // unloads the module, and a third fails with ERROR_MOD_NOT_FOUND.
   if (--module->references == 0) {
      Unload(module);
   }
   return TRUE;
}

/* Control. */

BOOL winsim_add_module(const char *name, const char *folder, const char *const *exports)
{
   WINSIM_LOCKED();
   std::u16string full;
   if (!FullModulePath(name, folder, &full)) {
      return FALSE;
   }
   std::vector<std::string> names;
   // The list ends at a NULL entry. A NULL list defines a module without exports.
   for (const char *const *e = exports; e != NULL && *e != NULL; e++) {
      names.push_back(*e);
   }
   return AddModule(full, names);
}

BOOL winsim_remove_module(const char *name, const char *folder)
{
   WINSIM_LOCKED();
   std::u16string full;
   // The erase count tells whether a module was defined there, so a plain file at that path is
   // left alone and gives FALSE.
   if (!FullModulePath(name, folder, &full) || Modules().defs.erase(WinsimPathKey(full)) == 0) {
      return FALSE;
   }
   winsim_remove_file(WinsimUtf16ToUtf8(full.c_str()).c_str());
   return TRUE;
}

int winsim_module_references(const char *name, const char *folder)
{
   WINSIM_LOCKED();
   std::u16string full;
   if (!FullModulePath(name, folder, &full)) {
      return 0;
   }
   // find rather than operator[], so that asking about an unloaded module does not leave a null
   // entry in the map. An invalid name or folder also counts as 0 references.
   auto it = Modules().loaded.find(WinsimPathKey(full));
   return it == Modules().loaded.end() ? 0 : it->second->references;
}
