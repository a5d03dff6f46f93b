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

struct JsonRead;
struct JsonAt;

/*
 * A component of the machine. Components register themselves at library load with
 * WINSIM_COMPONENT; they are reset, saved, loaded and rebooted in the order of `order`.
 *  - members: the machine file's top-level members it reads (NULL-terminated, or NULL for
 *          none); a top-level member no component names is refused.
 *  - reset: forget all state.
 *  - save: add members to the machine file's top-level object (the builder is inside it).
 *  - load: read its members from the machine file's top-level object (absent member = empty)
 *          with lib/jsonread; a malformed member is refused through JsonReadFail (or a reader
 *          that fails), with its place ("registry[3].values[0].type: unknown type 'REG_X'").
 *          The machine is reset before load; a refused file leaves the machine as it was.
 *  - reboot: apply what a reboot does to this component (may be NULL).
 */
struct WinsimComponent {
   const char *name;
   const char *const *members;
   int order;
   void (*reset)(void);
   void (*save)(JsonBuilder *builder);
   bool (*load)(JsonRead *read, const JsonAt &machine);
   void (*reboot)(void);
};

void WinsimRegisterComponent(const WinsimComponent *component);

/*
 * The machine file of the named components alone, and loading such a text into them: they are
 * reset and loaded, the others left as they are. A member of the text none of them reads is
 * refused; on a refusal they are left reset and *error names the place.
 */
char *WinsimSaveComponentsJson(const std::vector<std::string> &names);
bool WinsimLoadComponentsJson(const char *text, size_t length, const std::vector<std::string> &names,
                              std::string *error);

/*
 * Run at the start and at the end of every outermost call (the first WinsimLockGuard's acquire,
 * the last one's release) with the lock held; either may be NULL. What they call takes the lock
 * again without running them.
 */
struct WinsimCallHooks {
   void (*begin)(void);
   void (*end)(void);
};
void WinsimSetCallHooks(const WinsimCallHooks &hooks);

#define WINSIM_COMPONENT(var, ...)                                  \
   static const WinsimComponent var = { __VA_ARGS__ };              \
   static const int var##Registered_ = (WinsimRegisterComponent(&var), 0)

/*
 * Fault-injection gate and call counter. Every public Win32/MI/CM call passes here first with
 * its own name, a short text of its arguments (see WinsimArgs) and its target: the registry
 * key path relative to HKEY_LOCAL_MACHINE it works on, "disk:N" for a call about disk N, or ""
 * for none. Returns 0 to go on, or the armed code, which the call then returns (or sets as its
 * last error) as Windows would.
 */
DWORD WinsimEnterCallWith(const char *operation, const std::string &args, const std::string &target);
/* The same without arguments or target. */
DWORD WinsimEnterCall(const char *operation);

/*
 * A call's argument text: "name=value, name=value". Texts are quoted as passed (UTF-8), NULL
 * pointers are NULL, flags and masks 0x hex, counts and sizes decimal.
 */
class WinsimArgs {
public:
   WinsimArgs &Text(const char *name, const char16_t *text);    /* UTF-16 text */
   WinsimArgs &Text(const char *name, const char *text);        /* text in the ANSI code page */
   WinsimArgs &Hex(const char *name, unsigned long long value);
   WinsimArgs &Number(const char *name, unsigned long long value);
   WinsimArgs &Size(const char *name, const DWORD *size);        /* *size, or NULL */
   WinsimArgs &Pointer(const char *name, const void *pointer);   /* "buffer", or NULL */
   WinsimArgs &Raw(const char *name, const std::string &value);  /* as it stands */
   const std::string &Str() const { return text_; }
private:
   std::string text_;
};

/* The machine's clock: milliseconds since the boot. */
ULONGLONG WinsimClockNow(void);

/* "disk:N", the target of a call about disk N. */
std::string WinsimDiskTarget(size_t disk);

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
   WINSIM_COUNT_EVENT,
   WINSIM_COUNT_KINDS
};
void WinsimCountOpen(WinsimCountKind kind);
void WinsimCountClose(WinsimCountKind kind);
/* At reset and reboot every handle of the old machine is gone. */
void WinsimCountsZero(void);

/*
 * The folder of the machine file winsim_load_machine_file is reading, from which its relative
 * paths are taken; "" while a machine file is read from text (paths from the current folder).
 */
const std::string &WinsimMachineFileFolder(void);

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
/* UTF-8 with embedded NULs kept; unpaired surrogates become U+FFFD. */
std::string WinsimUtf16ToUtf8Lossy(const std::u16string &text);
/*
 * The machine's ANSI code page (1252 or 65001) and the conversions every A call uses (ansi.cpp).
 * Embedded NULs are kept; a unit 1252 cannot hold gives '?', invalid UTF-8 gives U+FFFD.
 */
UINT WinsimAnsiCodePage(void);
std::u16string WinsimAnsiBytesToUtf16(const char *bytes, size_t length);
std::u16string WinsimAnsiToUtf16(const char *text);        /* NULL gives "" */
std::string WinsimUtf16ToAnsi(const std::u16string &text);
std::string WinsimAnsiToUtf8(const char *text);            /* for the call log; NULL gives "" */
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

#endif /* WINSIM_MACHINE_H */
