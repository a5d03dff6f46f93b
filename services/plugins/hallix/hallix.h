/*
 * hallix.h --
 *
 *    The plug-in's state and shared records: the one PluginState with its DriverRecord, the
 *    driver and policy states, and the frame's operations (load, gating, capabilities,
 *    configuration reload, service control, shutdown).
 */

#ifndef HALLIX_H
#define HALLIX_H

#include <glib.h>
#include <stdint.h>

#include "hallixPlatform.h"
#include "kvtools/toolsPlugin.h"

#define HALLIX_PLUGIN_NAME "hallix"
#define HALLIX_CONFIG_GROUP "hallix"
#define HALLIX_CONFIG_DISABLED "disabled"
#define HALLIX_OPTION_NAME "enableHallix"
#define HALLIX_POLICY_KEY "SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix"
#define HALLIX_POLICY_VALUE "Enabled"
#define HALLIX_CONFIG_DONE_CMD "guest.hallix.config_done"
#define FEATURE_INDEX_HALLIX 35

#define HALLIX_SERVICE_NAME_SIZE 128
#define HALLIX_ARGUMENT_SIZE 32

typedef enum DriverState {
   DRIVER_STATE_NOT_FOUND = 1,
   DRIVER_STATE_NO_SERVICE = 2,
   DRIVER_STATE_QUERY_FAILED = 3,
   DRIVER_STATE_RUNNING = 4,
   DRIVER_STATE_STOPPED = 5,
   DRIVER_STATE_DELETE_PENDING = 6,
   DRIVER_STATE_CONFIGURED = 7,
} DriverState;

typedef enum PolicyState {
   POLICY_INVALID = 0,
   POLICY_ENABLED = 2,
   POLICY_DISABLED = 3,
} PolicyState;

/* Four 16-bit parts of a file version, each held in 32 bits. */
typedef struct FileVersion {
   uint32_t major;
   uint32_t minor;
   uint32_t build;
   uint32_t revision;
} FileVersion;

/* The driver being pre-configured. */
typedef struct DriverRecord {
   int32_t state;                 /* a DriverState */
   char *infPath;                 /* owned; the shipped INF package */
   char *installPath;             /* owned; the shipped driver file */
   char *imagePath;               /* owned; the driver image in use */
   FileVersion installVersion;    /* of installPath */
   FileVersion imageVersion;      /* of imagePath */
   char serviceName[HALLIX_SERVICE_NAME_SIZE];
   char secondArgument[HALLIX_ARGUMENT_SIZE];
   char thirdArgument[HALLIX_ARGUMENT_SIZE];
   uint8_t rebootNeeded;          /* of the last successful installation */
   HMODULE newdevLibrary;         /* "newdev.dll" while an installation runs */
   FARPROC installDriverProc;     /* DiInstallDriverW while an installation runs */
   void *newdevExtra;             /* cleared with the two above; never set */
   DWORD imageError;              /* why imagePath is absent: 0 when the service has no key */
   char installedService[HALLIX_SERVICE_NAME_SIZE]; /* whose package this load installed, or "" */
   uint8_t serviceAtReboot;       /* that driver had no service: it may come with the reboot */
   uint8_t packageInstalled;      /* this load installed a package, whatever was requested since */
   DWORD serviceError;            /* why the last state test found no service (state 2), else 0 */
} DriverRecord;

typedef struct PluginState {
   HostContext *hostContext;      /* not owned */
   uint8_t configEnabled;         /* "disabled" is false or absent */
   uint8_t optionActive;          /* a valid request is accepted and not withdrawn */
   int32_t policyState;           /* a PolicyState */
   DriverRecord driver;
   PluginData *pluginData;        /* back pointer */
} PluginState;

/* The one state of the loaded plug-in. */
extern PluginState gHallixState;
extern PluginData gHallixPluginData;

/* The feature is enabled: configuration allows it and the policy is enabled. */
gboolean HallixFeatureEnabled(const PluginState *state);

void InitPluginData(HostContext *ctx, PluginData *pluginData);
void HallixGetOptInPolicy(void);
DWORD HallixReadRegistryValue(HKEY root, const char *keyPath, const char *valueName, DWORD expectedType,
                              void *data, DWORD *dataSize);
/* Releases infPath, installPath and imagePath, in that order. */
void HallixReleaseDriverTexts(DriverRecord *driver);

void HallixShutdown(gpointer src, HostContext *ctx, gpointer data);
GArray *HallixCapabilities(gpointer src, HostContext *ctx, gboolean set, gpointer data);
void HallixConfReload(gpointer src, HostContext *ctx, gpointer data);
void HallixSetToolsCapNew(GArray *caps);

guint HallixService(gpointer src, HostContext *ctx, gpointer serviceStatusHandle, guint controlCode,
                    guint eventType, gpointer eventData, gpointer data);
void HallixSendConfigDone(PluginState *state);
/* A driver change waits for the reboot: this load installed a package, or the mark may be there. */
gboolean HallixDriverChangeWaits(const PluginState *state);
gboolean HallixSendRpcMessage(const char *command, const char *serviceName, int flag);

TOOLS_PLUGIN_EXPORT PluginData *ToolsOnLoad(HostContext *ctx);

#endif /* HALLIX_H */
