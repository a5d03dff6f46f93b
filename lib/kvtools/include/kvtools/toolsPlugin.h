/*
 * kvtools/toolsPlugin.h --
 *
 *    The records through which the service daemon and its plug-ins meet: the host context a
 *    plug-in is loaded with, the plug-in's registration data, the capability entries and the
 *    host thread pool. Shared by the daemon (hallix-sim here) and every plug-in.
 */

#ifndef KVTOOLS_TOOLS_PLUGIN_H
#define KVTOOLS_TOOLS_PLUGIN_H

#include <glib-object.h>
#include <glib.h>

#include "kvtools/rpcChannel.h"

#if defined(_WIN32)
#define TOOLS_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define TOOLS_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

/* Signals of the service object. */
#define TOOLS_CORE_SIG_CAPABILITIES   "tcs_capabilities"
#define TOOLS_CORE_SIG_CONF_RELOAD    "tcs_conf_reload"
#define TOOLS_CORE_SIG_SERVICE_CONTROL "tcs_service_control"
#define TOOLS_CORE_SIG_SET_OPTION     "tcs_set_option"
#define TOOLS_CORE_SIG_SHUTDOWN       "tcs_shutdown"
/* Property of the service object holding the HostThreadPool. */
#define TOOLS_CORE_PROP_TPOOL         "tcs_prop_thread_pool"

/* The container name of the service daemon. */
#define KVTOOLS_DAEMON_NAME "kvsvc"

/* What the daemon hands a plug-in at load; host-owned. */
typedef struct HostContext {
   const char *containerName;  /* "kvsvc" for the service daemon */
   int inVirtualMachine;       /* non-zero inside a Korvane virtual machine */
   RpcChannel *rpcChannel;     /* channel to the hypervisor */
   GKeyFile *config;           /* the daemon's configuration */
   GObject *serviceObject;     /* emits the signals above */
} HostContext;

typedef enum {
   REGISTRATION_SIGNALS = 2,
} HostRegistrationType;

typedef struct HostRegistration {
   int type;      /* HostRegistrationType */
   GArray *data;  /* of SignalRegistration when type is REGISTRATION_SIGNALS */
} HostRegistration;

typedef struct SignalRegistration {
   const char *signalName;
   GCallback handler;
   gpointer handlerData;
} SignalRegistration;

/* Returned by a plug-in's ToolsOnLoad; belongs to the host afterwards. */
typedef struct PluginData {
   const char *name;
   GArray *registrations;  /* of HostRegistration */
   gpointer reserved;      /* left zero */
   gpointer privateState;
} PluginData;

typedef enum {
   TOOLS_CAP_NEW = 2,
} CapabilityType;

typedef struct CapabilityEntry {
   int type;          /* CapabilityType */
   const char *name;  /* or NULL */
   int index;
   guint value;
} CapabilityEntry;

/* A task for the pool: called on a pool thread with the host context and the datum. */
typedef void (*HostTaskFunc)(HostContext *ctx, gpointer data);

/* The host thread pool, from the service object's property; never released by plug-ins. */
typedef struct HostThreadPool {
   /* Queues task(ctx, data) on a pool thread; dtor(data) afterwards when given. 0 = refused. */
   guint (*submitTask)(HostContext *ctx, HostTaskFunc task, gpointer data, GDestroyNotify dtor);
} HostThreadPool;

/* The plug-in entry point. */
typedef PluginData *(*ToolsPluginOnLoad)(HostContext *ctx);

/*
 * Handler forms, as the daemon emits them: the emitter first, the handler data last.
 *   tcs_capabilities:    GArray *(*)(gpointer src, HostContext *ctx, gboolean set, gpointer data)
 *   tcs_conf_reload:     void (*)(gpointer src, HostContext *ctx, gpointer data)
 *   tcs_shutdown:        void (*)(gpointer src, HostContext *ctx, gpointer data)
 *   tcs_set_option:      gboolean (*)(gpointer src, HostContext *ctx, const gchar *option,
 *                                     const gchar *value, gpointer data)
 *   tcs_service_control: guint (*)(gpointer src, HostContext *ctx, gpointer serviceStatusHandle,
 *                                  guint controlCode, guint eventType, gpointer eventData,
 *                                  gpointer data)
 */

#endif /* KVTOOLS_TOOLS_PLUGIN_H */
