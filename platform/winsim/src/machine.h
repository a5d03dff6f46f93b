/*
 * machine.h --
 *
 *    Inside the simulated machine: the one machine lock, the component table through which
 *    each service (registry, services, files, ...) takes part in reset, machine file and
 *    reboot, the fault-injection gate every call passes, and the open counts.
 */

#ifndef WINSIM_MACHINE_H
#define WINSIM_MACHINE_H

#include <json-glib/json-glib.h>

#include <mutex>
#include <string>
#include <vector>

#include "winsim/winsim.h"

/* The machine's inside is visible to winsim's own tests, which link the shared library. */
#pragma GCC visibility push(default)

/* The machine lock: every public call holds it for its whole duration. */
std::recursive_mutex &WinsimLock();

/*
 * Holds the machine lock for a scope. The outermost guard's release is where a call has
 * completed, which is where a power loss takes its snapshot.
 */
class WinsimLockGuard {
public:
   WinsimLockGuard();
   ~WinsimLockGuard();
   WinsimLockGuard(const WinsimLockGuard &) = delete;
   WinsimLockGuard &operator=(const WinsimLockGuard &) = delete;
};
#define WINSIM_LOCKED() WinsimLockGuard winsimGuard_

/*
 * A component of the machine. Components register themselves at library load with
 * WINSIM_COMPONENT; they are reset, saved, loaded and rebooted in the order of `order`.
 *  - reset: forget all state.
 *  - save: add members to the machine file's top-level object (the builder is inside it).
 *  - load: read members from the machine file's top-level object (absent member = empty);
 *          on a malformed member return FALSE and set *error to a g_strdup_printf text that
 *          names the place (for example "registry[3].values[0].type: unknown type 'REG_X'").
 *          The machine is reset before load; a refused file leaves the machine as it was.
 *  - reboot: apply what a reboot does to this component (may be NULL).
 */
struct WinsimComponent {
   const char *name;
   int order;
   void (*reset)(void);
   void (*save)(JsonBuilder *builder);
   BOOL (*load)(JsonObject *machine, char **error);
   void (*reboot)(void);
};

void WinsimRegisterComponent(const WinsimComponent *component);

#define WINSIM_COMPONENT(var, ...)                                  \
   static const WinsimComponent var = { __VA_ARGS__ };              \
   static const int var##Registered_ = (WinsimRegisterComponent(&var), 0)

/*
 * Fault-injection gate and call counter. Every public Win32/MI/CM call passes here first with
 * its own name. Returns 0 to go on, or the armed code, which the call then returns (or sets as
 * its last error) as Windows would.
 */
DWORD WinsimEnterCall(const char *operation);

/* Open counts, adjusted by the components. */
enum WinsimCountKind {
   WINSIM_COUNT_REGISTRY_KEY,
   WINSIM_COUNT_SERVICE_HANDLE,
   WINSIM_COUNT_MODULE,
   WINSIM_COUNT_MI_APPLICATION,
   WINSIM_COUNT_MI_SESSION,
   WINSIM_COUNT_MI_OPERATION,
   WINSIM_COUNT_MI_INSTANCE,
   WINSIM_COUNT_HEAP_BLOCK,
   WINSIM_COUNT_KINDS
};
void WinsimCountOpen(WinsimCountKind kind);
void WinsimCountClose(WinsimCountKind kind);
/* At reset and reboot every handle of the old machine is gone. */
void WinsimCountsZero(void);

/* Machine-wide facts shared between components. */
struct WinsimMachineFacts {
   DWORD osMajor, osMinor, osBuild;
   WORD servicePackMajor;
   /* Set by the driver installer's reboot step when a storage driver changed; read by storage. */
   BOOL storageDriverChanged;
};
WinsimMachineFacts &WinsimFacts();

/* Text helpers. */
std::u16string WinsimUtf8ToUtf16(const char *text);        /* invalid UTF-8 gives "" */
std::string WinsimUtf16ToUtf8(const char16_t *text);       /* NULL gives "" */
std::u16string WinsimAnsiToUtf16(const char *text);        /* the ANSI code page is UTF-8 here */
bool WinsimEqualNoCase(const std::u16string &a, const std::u16string &b);
std::u16string WinsimLowerCase(const std::u16string &text);

/*
 * The registry as the other components see it, paths relative to HKEY_LOCAL_MACHINE. These do
 * not count as calls and open nothing; they take the machine lock.
 */
bool WinsimRegKeyExists(const std::u16string &path);
bool WinsimRegGetValue(const std::u16string &path, const std::u16string &name, DWORD *type,
                       std::vector<BYTE> *data);
void WinsimRegSetValue(const std::u16string &path, const std::u16string &name, DWORD type,
                       const std::vector<BYTE> &data);          /* creates missing keys */
void WinsimRegCreateKey(const std::u16string &path);
std::vector<std::u16string> WinsimRegSubkeys(const std::u16string &path);

#pragma GCC visibility pop

#endif /* WINSIM_MACHINE_H */
