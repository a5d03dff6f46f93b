/*
 * pluginHost.h --
 *
 *    The daemon's side of one plug-in: the HostContext (container name, in-VM flag, RPC
 *    channel, configuration, service object), opening the library with GModule and calling
 *    its ToolsOnLoad, connecting its signal registrations, and unloading it again.
 */

#ifndef HOST_PLUGIN_HOST_H
#define HOST_PLUGIN_HOST_H

#include <gmodule.h>

#include <string>
#include <vector>

#include "hypervisor.h"
#include "kvtools/toolsPlugin.h"

/* What the service object offers as "tcs_prop_thread_pool". */
enum class PoolOffer {
   Run,      /* a pool that runs tasks */
   Hold,     /* a pool that takes tasks and runs them only when told (HostPoolRunHeld) */
   Refuse,   /* a pool whose submitTask refuses every task */
   Null,     /* the property holds null */
   Absent,   /* the service object has no such property */
};

struct HostSettings {
   std::string containerName = KVTOOLS_DAEMON_NAME;
   bool inVirtualMachine = true;
   std::string configText;          /* the host configuration, INI */
   PoolOffer pool = PoolOffer::Run;
};

struct LoadResult {
   enum Outcome { LOADED, REFUSED, MODULE_ERROR } outcome = MODULE_ERROR;
   std::string error;                     /* MODULE_ERROR: what GModule said */
   std::string pluginName;                /* LOADED: PluginData name */
   std::vector<std::string> signals;      /* LOADED: connected, in registration order */
   std::vector<std::string> problems;     /* LOADED: registrations the host could not use */
};

struct PluginHost;

/* The configuration text must be valid INI (see HostParseConfig). */
PluginHost *PluginHostNew(const HostSettings &settings, Hypervisor *hv);
/* Unloads the plug-in when loaded, then frees everything. */
void PluginHostFree(PluginHost *host);

/* A new GKeyFile from INI text, or NULL with *error set. */
GKeyFile *HostParseConfig(const std::string &text, GError **error);
/* Replaces the configuration the context points to; the text must be valid INI. */
void PluginHostSetConfig(PluginHost *host, const std::string &text);

/*
 * The pool the service object offers from the next load on, as a restarted daemon's new
 * service object would; only while no plug-in is loaded.
 */
void PluginHostSetPool(PluginHost *host, PoolOffer pool);

/* Opens the library, calls ToolsOnLoad and connects its registrations. */
LoadResult PluginHostLoad(PluginHost *host, const std::string &pluginPath);
/* Emits "tcs_shutdown", as the daemon does when it stops. */
void PluginHostShutdown(PluginHost *host);
/*
 * Emits "tcs_shutdown" unless that was done since the load, disconnects the handlers, drains
 * the pool, frees the registrations and closes the library.
 */
void PluginHostUnload(PluginHost *host);
gboolean PluginHostIsLoaded(PluginHost *host);
/* Waits until the pool has run every task queued so far. */
void PluginHostSettle(PluginHost *host);

HostContext *PluginHostContext(PluginHost *host);

#endif /* HOST_PLUGIN_HOST_H */
