/*
 * threadPool.h --
 *
 *    The daemon's thread pool: a GThreadPool behind the HostThreadPool record that plug-ins
 *    read from the service object. One pool per loaded plug-in; the host drains it at unload.
 */

#ifndef HOST_THREAD_POOL_H
#define HOST_THREAD_POOL_H

#include "kvtools/toolsPlugin.h"

/*
 * How the pool answers submitTask: runs tasks; holds them until HostPoolRunHeld; or refuses
 * every one (result 0).
 */
enum class PoolMode { Run, Hold, Refuse };

/* The record plug-ins call; the same for the life of the process. */
HostThreadPool *HostPoolRecord(void);
/* Starts a new pool; until then, and after HostPoolStop, submitTask refuses. */
void HostPoolStart(PoolMode mode);
/* Waits until every task queued so far has run. */
void HostPoolWaitIdle(void);
/* Runs the tasks a holding pool holds, and waits until they and every other task have run. */
void HostPoolRunHeld(void);
/*
 * Waits for the queued tasks, then frees the pool; submitTask refuses until the next start.
 * Held tasks are dropped: their release function runs, the task never does, as a stopping
 * daemon starts no work it has not begun.
 */
void HostPoolStop(void);
/* Tasks accepted since the last start. */
unsigned HostPoolTasksAccepted(void);

#endif /* HOST_THREAD_POOL_H */
