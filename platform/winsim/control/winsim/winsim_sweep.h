/*
 * winsim/winsim_sweep.h --
 *
 *    Support for fault sweeps and crash sweeps over whole scenarios. The sweep's count of calls,
 *    its fault by call number and its power loss outlive winsim_reset, so one run can span the
 *    restarts and reboots of a scenario. For the host stand-in and the tests; the plug-in never
 *    includes this.
 */

#ifndef WINSIM_WINSIM_SWEEP_H
#define WINSIM_WINSIM_SWEEP_H

#include "winsim/win32.h"

/*
 * Starts counting calls from 1. With failCall > 0 that call fails with `code`, once, whatever
 * operation it is (as winsim_fault_arm would fail it). Replaces an earlier start.
 */
WINSIM_API void winsim_sweep_start(unsigned failCall, DWORD code);
/* Ends the count; the power loss and the fault go with it. */
WINSIM_API void winsim_sweep_stop(void);
/* Calls counted since the start, and the name of the kth (from 1; NULL past the end). */
WINSIM_API unsigned winsim_sweep_calls(void);
WINSIM_API const char *winsim_sweep_call_name(unsigned k);
/* Its arguments and target, as winsim_call_args and winsim_call_target give them. */
WINSIM_API const char *winsim_sweep_call_args(unsigned k);
WINSIM_API const char *winsim_sweep_call_target(unsigned k);

/*
 * Power loss after the kth call of the sweep (k > 0): when that call has completed, the
 * machine file as it stands is kept as the snapshot, and nothing the machine does afterwards
 * reaches it. winsim_power_loss_snapshot gives that machine file (g_free), or NULL when call k
 * was not made or has not completed yet.
 */
WINSIM_API void winsim_power_loss_after(unsigned k);
WINSIM_API char *winsim_power_loss_snapshot(void);

/*
 * The call gate for operations that the machine does not carry out itself (the host's RPC
 * send): counts the call and returns the code an armed fault gives it, or 0.
 */
WINSIM_API DWORD winsim_enter_call(const char *operation);
/* The same with the call's argument text and target (NULL: none), as winsim_call_args gives them. */
WINSIM_API DWORD winsim_enter_call_with(const char *operation, const char *args, const char *target);

#endif /* WINSIM_WINSIM_SWEEP_H */
