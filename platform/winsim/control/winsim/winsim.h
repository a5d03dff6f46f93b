/*
 * winsim/winsim.h --
 *
 *    Control of the simulated machine, for the host stand-in and the tests: the machine file,
 *    reboot, fault injection and the counts of what is open. It sits in the control include
 *    root, which the plug-in's targets cannot reach. There is one machine per process; every
 *    call here and every Win32 call is thread safe.
 */

#ifndef WINSIM_WINSIM_H
#define WINSIM_WINSIM_H

#include "winsim/win32.h"

/* Forgets everything: an empty registry, Windows 10 (10.0.19045), no faults, counts zero. */
WINSIM_API void winsim_reset(void);

/*
 * Replaces the machine by the one described in a machine file (JSON text, read strictly). On
 * failure the machine is unchanged and *error (g_free) names the file ("machine file" for a
 * text), the line, the column and what is wrong there.
 */
WINSIM_API BOOL winsim_load_machine_json(const char *text, size_t length, char **error);
WINSIM_API BOOL winsim_load_machine_file(const char *path, char **error);
/*
 * As winsim_load_machine_json, for a caller that knows where the text's parts came from: a
 * refusal in two parts, *place (g_free) the place of the refused value ("registry[0].key")
 * and *error (g_free) what is wrong there. *place is NULL when *error names a file and where
 * in it already: a registry file the machine lists, or "machine file:LINE:COLUMN" for TEXT.
 */
WINSIM_API BOOL winsim_load_machine_json_parts(const char *text, size_t length, char **place, char **error);

/* The deepest nesting of arrays and objects a machine file may have. */
#define WINSIM_MACHINE_FILE_NESTING_LIMIT 64


/* The whole machine as a machine file (JSON text, g_free), and written to a file. */
WINSIM_API char *winsim_save_machine_json(void);
WINSIM_API BOOL winsim_save_machine_file(const char *path, char **error);

/*
 * Reboots the machine: open handles become invalid, pending driver packages take effect, and
 * after a storage driver change the SAN policy is applied to SAS disks.
 */
WINSIM_API void winsim_reboot(void);

/*
 * The machine's clock, milliseconds since the boot (GetTickCount64). Sleep and a wait that
 * times out move it on at once; so does this, for time that passes between a host's events. A
 * reboot starts it at 0.
 */
WINSIM_API void winsim_clock_advance(ULONGLONG milliseconds);
/*
 * A held clock moves only by winsim_clock_advance: Sleep and a timed WaitForSingleObject then
 * block the calling thread until the clock reaches their end (or, for the wait, its event is
 * set), so a test decides when time passes for another thread. Reset releases the hold.
 * winsim_clock_wait_for_sleepers blocks, for at most `realTimeoutMs` of real time, until
 * `count` threads are blocked so; TRUE when they are. A sleeper that advance or SetEvent wakes
 * no longer counts when they return.
 */
WINSIM_API void winsim_clock_hold(BOOL hold);
WINSIM_API BOOL winsim_clock_wait_for_sleepers(unsigned count, unsigned realTimeoutMs);

/* OS version of the machine. */
WINSIM_API void winsim_set_os_version(DWORD major, DWORD minor, DWORD build, WORD servicePackMajor);

/*
 * The operations the machine counts: every call that passes its call gate has one of these
 * names (a Win32 or MI call name such as "RegOpenKeyExW").
 */
/* The kth operation the machine counts (from 0), in table order; NULL past the end. */
WINSIM_API const char *winsim_operation_name(unsigned k);
/* TRUE when the machine counts calls of this exact name. */
WINSIM_API BOOL winsim_operation_known(const char *operation);
/* The codes a sweep fails one call of `operation` with: writes up to `max` of them to
   `codes` and returns how many there are (0 for a call that cannot fail or an unknown name). */
WINSIM_API unsigned winsim_operation_fault_codes(const char *operation, DWORD *codes, unsigned max);
/* For a name that is not known: the nearest known names, "RegOpenKeyExW or RegOpenKeyExA"
   (g_free), or NULL when none is near. */
WINSIM_API char *winsim_operation_suggest(const char *operation);

/*
 * Fault injection. The named operation fails on its nth call from now, counting from 1, with
 * the given code: once, or on every call from then on when persistent. A failing call returns
 * and sets the last error as Windows would for that code. Arming the same operation again
 * replaces the earlier arming. FALSE, arming nothing and logging a warning with the nearest
 * known names, for an operation that is not known.
 */
WINSIM_API BOOL winsim_fault_arm(const char *operation, unsigned nth, DWORD code, BOOL persistent);
/*
 * A code for winsim_fault_arm and winsim_fault_arm_target: the call gives its failure result
 * and leaves the last error as it was. Only for the calls whose documentation promises no
 * more than the result (GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW); arming
 * it on another is refused like an unknown name. No sweep fails a call with it.
 */
#define WINSIM_FAULT_LAST_ERROR_KEPT 0xFFFFFFFFu
/*
 * The same, aimed at one target: only calls of the operation on that target count toward nth.
 * A target is a registry key path relative to HKEY_LOCAL_MACHINE (SOFTWARE\Vendor\Key,
 * compared without regard to case) or "disk:N" for the management calls about disk N (see
 * winsim_call_target). NULL is winsim_fault_arm; "" matches no call. Arming the same
 * operation and target again replaces the earlier arming; a call that both an aimed and a
 * plain arming fail gets the aimed one's code, and counts toward both.
 */
WINSIM_API BOOL winsim_fault_arm_target(const char *operation, const char *target, unsigned nth, DWORD code,
                                        BOOL persistent);
WINSIM_API void winsim_fault_clear(void);
/*
 * The kth call of the log (numbered as winsim_call_name numbers it, across restarts, from the
 * last reset) fails with `code`, once, when it is `operation` (NULL: whatever it is), so a code
 * goes only to a call that can give it; other armings of the same call give way to it. FALSE
 * for a call already made, code 0 or WINSIM_FAULT_LAST_ERROR_KEPT, or an operation not known.
 * winsim_fault_clear and the log's reset drop it.
 */
WINSIM_API BOOL winsim_fault_arm_call(unsigned k, const char *operation, DWORD code);
/* The code an armed fault failed the kth call with; 0 when none did or past the end. */
WINSIM_API DWORD winsim_call_fault(unsigned k);
/*
 * Power loss after the kth call of the log: when it has completed, the machine file as it
 * stands is kept (winsim_power_loss_snapshot gives it), and nothing the machine does afterwards
 * reaches it. 0 arms none. The log's reset drops it; winsim_fault_clear does not.
 */
WINSIM_API void winsim_power_loss_at_call(unsigned k);

/* Calls counted since the last reset or winsim_calls_reset, all operations or one. */
WINSIM_API unsigned winsim_calls_total(void);
WINSIM_API unsigned winsim_calls_of(const char *operation);
/*
 * Name of the kth call (from 1) since the last reset; NULL past the end. This and the texts
 * below stay valid until the next call is made, or the log is reset.
 */
WINSIM_API const char *winsim_call_name(unsigned k);
/*
 * Arguments of the kth call as a short text, "name=value, name=value": texts quoted as passed
 * (UTF-8), NULL pointers as NULL, flags and masks as 0x hex, registry handles as the key they
 * stand for. "" for a call that records none; NULL past the end.
 */
WINSIM_API const char *winsim_call_args(unsigned k);
/*
 * Target of the kth call: the registry key path relative to HKEY_LOCAL_MACHINE that it works
 * on ("" for the root itself and for a handle that stands for no key), "disk:N", or "";
 * NULL past the end.
 */
WINSIM_API const char *winsim_call_target(unsigned k);
WINSIM_API void winsim_calls_reset(void);

/* What is open right now. */
typedef struct WinsimOpenCounts {
   int registryKeys;
   int serviceHandles;
   int modules;          /* module references taken by LoadLibrary* and not freed */
   int miApplications;
   int miSessions;
   int miOperations;
   int miInstances;      /* instances the caller owns: parameter sets, new instances */
   int heapBlocks;       /* HeapAlloc blocks not freed */
   int events;           /* CreateEventW handles not closed */
} WinsimOpenCounts;

WINSIM_API WinsimOpenCounts winsim_open_counts(void);
/* Sum of all counts: 0 when nothing is open. */
WINSIM_API int winsim_open_total(void);

#endif /* WINSIM_WINSIM_H */
