/*
 * win32BackendMachine.h --
 *
 *    winsim.dll's control API and machine files for the Win32 back end's tests, as plain C++:
 *    win32BackendMachine.cpp is built against winsim's headers, the tests against Windows'.
 */

#ifndef WIN32_BACKEND_MACHINE_H
#define WIN32_BACKEND_MACHINE_H

#include <string>
#include <vector>

/* winsim_reset, then the machine file; false with the refusal. */
bool MachineLoad(const std::string &json, std::string *error);
/* winsim_load_machine_json alone (a refused one leaves the machine as it was). */
bool MachineLoadOver(const std::string &json, std::string *error);
std::string MachineSave(void);
void MachineReset(void);
void MachineReboot(void);
int MachineOpenTotal(void);
/* winsim_stage_driver_package in pre-configure mode. */
bool MachineStagePackage(const std::string &infPath);
/* winsim_clock_advance. */
void MachineClockAdvance(unsigned long long milliseconds);

std::string ReadText(const std::string &path);

/*
 * What a save of the Win32 back end has that differs from winsim's save of the same machine
 * file, in the members both keep (one line each; empty when none). Allowed: letter case of
 * paths, the values Wine's service manager adds to a service's key, the module's DLL that
 * winsim also lists as a file.
 */
std::vector<std::string> MachineDifferences(const std::string &winsim, const std::string &win32);

/* A saved key's entry: false when the save has none; *values is the "values" array's JSON. */
bool SavedKey(const std::string &save, const std::string &key, bool *isVolatile, std::string *values);
/* A top-level member of a save as compact JSON ("" when absent). */
std::string SavedMember(const std::string &save, const char *member);

#endif /* WIN32_BACKEND_MACHINE_H */
