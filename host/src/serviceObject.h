/*
 * serviceObject.h --
 *
 *    The daemon's service object: a GObject with the thread-pool property and the host's
 *    signals. Handlers get the emitter first and their handler data last.
 */

#ifndef HOST_SERVICE_OBJECT_H
#define HOST_SERVICE_OBJECT_H

#include "kvtools/toolsPlugin.h"

/* A new service object; without the property it has no "tcs_prop_thread_pool" at all. */
GObject *HostServiceObjectNew(gboolean withPoolProperty, HostThreadPool *pool);

/* TRUE when the service object has a signal of this name. */
gboolean HostServiceHasSignal(GObject *service, const char *signalName);

/* Emitters, one per signal; the result is the last handler's, or the zero value without one. */
GArray *HostEmitCapabilities(HostContext *ctx, gboolean set);
void HostEmitConfReload(HostContext *ctx);
void HostEmitShutdown(HostContext *ctx);
gboolean HostEmitSetOption(HostContext *ctx, const char *option, const char *value);
guint HostEmitServiceControl(HostContext *ctx, guint controlCode, guint eventType);

#endif /* HOST_SERVICE_OBJECT_H */
