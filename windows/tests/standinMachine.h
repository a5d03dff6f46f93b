/*
 * standinMachine.h --
 *
 *    The stand-in tests' view of winsim.dll's control, in plain C++ types: the tests' other
 *    source is built against the Windows headers, which winsim's own headers cannot meet.
 */

#ifndef STANDIN_MACHINE_H
#define STANDIN_MACHINE_H

#include <string>
#include <vector>

struct StandinDisk {
   std::string path;
   std::string instanceId;
   std::string adapter;
   unsigned busType;
   bool offline;
   bool readOnly;
   unsigned offlineReason;
   unsigned address;
   unsigned parentBus;
   unsigned parentAddress;
};

struct StandinPackage {
   std::string inf;
   std::string publishedName;
   std::string service;
   std::string driverFile;
   std::string version;
   bool storage;
   bool pending;
};

/* winsim_reset, then the machine file; false with the machine's error text. */
bool StandinLoadMachine(const std::string &json, std::string *error);
std::vector<StandinDisk> StandinDisks(void);
/* The disk table as one line a disk, for comparing whole tables. */
std::string StandinDiskTable(void);
std::vector<StandinPackage> StandinDriverStore(void);
unsigned StandinPendingPackages(void);
void StandinReboot(void);
int StandinOpenTotal(void);
unsigned StandinCallsOf(const char *operation);
/* The members "disks" (offline flags in order) and "pendingPackages" of a state file's text. */
bool StandinStateFileDisksOffline(const std::string &text, std::vector<bool> *offline);
bool StandinStateFilePending(const std::string &text, std::vector<std::string> *pending);

#endif /* STANDIN_MACHINE_H */
