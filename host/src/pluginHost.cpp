/*
 * pluginHost.cpp --
 *
 *    The plug-in is opened, never linked in, so that a restart can really unload it and its
 *    static state.
 */

#include "pluginHost.h"

#include "serviceObject.h"
#include "threadPool.h"

// Keeps the state of one plug-in's host and takes it through load, use and unload. PluginHostNew
// builds the context, PluginHostLoad opens the library, starts the pool if one is offered, calls
// ToolsOnLoad and connects the registrations, and PluginHostUnload takes that down again. A
// non-NULL module is what marks the host as loaded. The context and its service object outlive an
// unload, so the same host can load again until PluginHostFree.
struct PluginHost {
   HostSettings settings;
   HostContext ctx;
   GModule *module = NULL;
   PluginData *data = NULL;
   std::vector<gulong> handlerIds;
   bool shutdownSent = false;   /* "tcs_shutdown" was emitted since the load */
};

GKeyFile *HostParseConfig(const std::string &text, GError **error)
{
   GKeyFile *config = g_key_file_new();
   if (!g_key_file_load_from_data(config, text.c_str(), text.size(), G_KEY_FILE_NONE, error)) {
      g_key_file_free(config);
      return NULL;
   }
   return config;
}

static bool OffersPool(PoolOffer pool)
{
   return pool == PoolOffer::Run || pool == PoolOffer::Hold || pool == PoolOffer::Refuse;
}

static GObject *NewServiceObject(PoolOffer pool)
{
   // Null and Absent both pass no pool record; only the first argument tells them apart, true for
   // Null and false for Absent.
   return HostServiceObjectNew(pool != PoolOffer::Absent, OffersPool(pool) ? HostPoolRecord() : NULL);
}

PluginHost *PluginHostNew(const HostSettings &settings, Hypervisor *hv)
{
   PluginHost *host = new PluginHost();
   host->settings = settings;
   // Points into the host's own copy of the settings, not the caller's, so that string must stay
   // unchanged while the host lives.
   host->ctx.containerName = host->settings.containerName.c_str();
   host->ctx.inVirtualMachine = settings.inVirtualMachine ? 1 : 0;
   host->ctx.rpcChannel = HypervisorOpenChannel(hv);
   // PluginHostSetConfig frees whatever is here, so it has to be NULL before the first call.
   host->ctx.config = NULL;
   PluginHostSetConfig(host, settings.configText);

   host->ctx.serviceObject = NewServiceObject(settings.pool);
   return host;
}

void PluginHostFree(PluginHost *host)
{
   if (host == NULL) {
      return;
   }
   // Unloading emits on the service object and disconnects handlers from it, so it comes before
   // the object is released.
   PluginHostUnload(host);
   g_object_unref(host->ctx.serviceObject);
   RpcChannel_Destroy(host->ctx.rpcChannel);
   g_key_file_free(host->ctx.config);
   delete host;
}

void PluginHostSetConfig(PluginHost *host, const std::string &text)
{
   GKeyFile *config = HostParseConfig(text, NULL);
   if (config == NULL) {
      config = g_key_file_new();   /* the scenario parser refuses invalid INI before this */
   }
   // The old key file is freed, so a pointer taken from the context earlier is no longer valid
   // after this call.
   if (host->ctx.config != NULL) {
      g_key_file_free(host->ctx.config);
   }
   host->ctx.config = config;
}

void PluginHostSetPool(PluginHost *host, PoolOffer pool)
{
   // While a plug-in is loaded its handlers are connected to the present object, so the request is
   // ignored without an error.
   if (host->module != NULL || pool == host->settings.pool) {
      return;
   }
   host->settings.pool = pool;
   g_object_unref(host->ctx.serviceObject);
   host->ctx.serviceObject = NewServiceObject(pool);
}

HostContext *PluginHostContext(PluginHost *host)
{
   return &host->ctx;
}

gboolean PluginHostIsLoaded(PluginHost *host)
{
   return host->module != NULL;
}

LoadResult PluginHostLoad(PluginHost *host, const std::string &pluginPath)
{
   LoadResult result;
   if (host->module != NULL) {
      result.error = "a plug-in is loaded already";
      return result;
   }
   GModule *module = g_module_open(pluginPath.c_str(), G_MODULE_BIND_LOCAL);
   if (module == NULL) {
      result.error = g_module_error();
      return result;
   }
   gpointer symbol = NULL;
   if (!g_module_symbol(module, "ToolsOnLoad", &symbol) || symbol == NULL) {
      result.error = g_module_error();
      g_module_close(module);
      return result;
   }

   // The pool starts before ToolsOnLoad, so it is already in its mode if the plug-in submits a
   // task from there. Null and Absent start nothing.
   switch (host->settings.pool) {
   case PoolOffer::Run:
      HostPoolStart(PoolMode::Run);
      break;
   case PoolOffer::Hold:
      HostPoolStart(PoolMode::Hold);
      break;
   case PoolOffer::Refuse:
      HostPoolStart(PoolMode::Refuse);
      break;
   default:
      break;
   }
   PluginData *data = reinterpret_cast<ToolsPluginOnLoad>(symbol)(&host->ctx);
   // Set before the result is looked at, so that after a refusal PluginHostUnload sees a loaded
   // host, stops the pool and closes the library. data is still NULL then, so no shutdown is
   // emitted.
   host->module = module;
   if (data == NULL) {
      result.outcome = LoadResult::REFUSED;
      PluginHostUnload(host);
      return result;
   }
   host->data = data;
   host->shutdownSent = false;
   result.outcome = LoadResult::LOADED;
   result.pluginName = data->name != NULL ? data->name : "(null)";
   HostConnection connection;
   HostConnectRegistrations(host->ctx.serviceObject, data, &connection);
   host->handlerIds = connection.handlerIds;
   result.signals = connection.signals;
   result.problems = connection.problems;
   return result;
}

void PluginHostShutdown(PluginHost *host)
{
   HostEmitShutdown(&host->ctx);
   // Keeps PluginHostUnload from emitting the signal a second time; the next successful load
   // clears it.
   host->shutdownSent = true;
}

void PluginHostUnload(PluginHost *host)
{
   if (host->module == NULL) {
      return;
   }
   /* The daemon tells its plug-ins that it stops before it unloads them, once. */
   if (host->data != NULL && !host->shutdownSent) {
      PluginHostShutdown(host);
   }
   for (gulong id : host->handlerIds) {
      g_signal_handler_disconnect(host->ctx.serviceObject, id);
   }
   host->handlerIds.clear();
   /* The pool's tasks run plug-in code: they finish before the library goes. */
   HostPoolStop();
   // The data came from the plug-in, so it is released while the library is still open.
   HostFreeRegistrations(host->data);
   host->data = NULL;
   if (!g_module_close(host->module)) {
      g_printerr("hallix-sim: closing the plug-in: %s\n", g_module_error());
   }
   // Cleared even when closing failed, so the host counts as unloaded and accepts another load.
   host->module = NULL;
}

void PluginHostSettle(PluginHost *host)
{
   HostPoolWaitIdle();
}
