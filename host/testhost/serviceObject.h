/*
 * serviceObject.h --
 *
 *    The daemon's service object: a GObject with the thread-pool property and the host's
 *    signals. Handlers get the emitter first and their handler data last.
 */

#ifndef HOST_SERVICE_OBJECT_H
#define HOST_SERVICE_OBJECT_H

#include <string>
#include <vector>

#include "kvtools/toolsPlugin.h"

/* A new service object; without the property it has no "tcs_prop_thread_pool" at all. */
GObject *HostServiceObjectNew(gboolean withPoolProperty, HostThreadPool *pool);

/* TRUE when the service object has a signal of this name. */
gboolean HostServiceHasSignal(GObject *service, const char *signalName);

/* What connecting a plug-in's registrations did. */
struct HostConnection {
   std::vector<gulong> handlerIds;        /* connected, in registration order */
   std::vector<std::string> signals;      /* their names, in the same order */
   std::vector<std::string> problems;     /* registrations the host could not use */
};

/*
 * Connects every signal registration of `data` that the service object knows; the others (another
 * type, no list, an unknown signal, no handler) become problems.
 */
void HostConnectRegistrations(GObject *service, PluginData *data, HostConnection *connection);
/* Frees the registration lists a successful ToolsOnLoad handed over, which belong to the host. */
void HostFreeRegistrations(PluginData *data);

/* Emitters, one per signal; the result is the last handler's, or the zero value without one. */
GArray *HostEmitCapabilities(HostContext *ctx, gboolean set);
void HostEmitConfReload(HostContext *ctx);
void HostEmitShutdown(HostContext *ctx);
gboolean HostEmitSetOption(HostContext *ctx, const char *option, const char *value);
guint HostEmitServiceControl(HostContext *ctx, guint controlCode, guint eventType);

#endif /* HOST_SERVICE_OBJECT_H */
