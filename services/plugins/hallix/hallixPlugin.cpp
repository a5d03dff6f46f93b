/*
 * hallixPlugin.cpp --
 *
 *    The plug-in frame: load and gating, the plug-in's state, the policy read, capability
 *    reporting, configuration reload, service control with the configuration-done report,
 *    and shutdown.
 */

#include <string.h>

#include "hallix.h"
#include "hallixDisk.h"
#include "hallixDriver.h"
#include "hallixLog.h"
#include "kvtools/kvtools.h"

// Gates the plug-in at load, keeps its one global state, and answers the host's signals from that
// state. ToolsOnLoad checks the machine, container and system version, then InitPluginData must
// fill the state before the signals are registered and the disk restore task starts. The feature
// counts as on when two gates agree, the host configuration flag and the registry policy; a
// configuration reload can change the first and then re-reports the capability. At pre-shutdown,
// HallixService either verifies the driver, saves the disk states and reports the result, or just
// saves the disk states while an earlier package still waits for its reboot.
PluginState gHallixState;
// The host receives the address of this object from ToolsOnLoad, so it needs static lifetime. The
// privateState and registrations members are filled during load.
PluginData gHallixPluginData = { HALLIX_PLUGIN_NAME, NULL, NULL, NULL };

// Start of the capability text; HallixSetToolsCapNew appends a space and index=value for each
// entry, so index 7 with value 1 would give "tools.capability.features 7=1".
static const char kCapabilityCommand[] = "tools.capability.features";

gboolean
HallixFeatureEnabled(const PluginState *state)
{
   // POLICY_INVALID counts as off just like POLICY_DISABLED, so a policy that cannot be read never
   // turns the feature on.
   return state->configEnabled == 1 && state->policyState == POLICY_ENABLED;
}

/* 1 when the host configuration leaves the feature on: "disabled" is false or absent. */
static uint8_t
HallixConfigAllowsFeature(HostContext *ctx)
{
   return KVTools_ConfigGetBoolean(ctx->config, HALLIX_CONFIG_GROUP, HALLIX_CONFIG_DISABLED, FALSE) ? 0 : 1;
}

// Each pointer is cleared after its g_free, and g_free accepts NULL, so a repeated call does no
// harm and a later load of the fields starts from NULL.
void
HallixReleaseDriverTexts(DriverRecord *driver)
{
   g_free(driver->infPath);
   driver->infPath = NULL;
   g_free(driver->installPath);
   driver->installPath = NULL;
   g_free(driver->imagePath);
   driver->imagePath = NULL;
}

/*
 * Reads one registry value that must be of `expectedType` into `data`. Returns the Win32 code:
 * 0 on success, the registry's code when the key or value cannot be read, 87 for another type.
 */
DWORD
HallixReadRegistryValue(HKEY root, const char *keyPath, const char *valueName, DWORD expectedType,
                        void *data, DWORD *dataSize)
{
   static const char fn[] = "HallixReadRegistryValue";
   HKEY key = NULL;

   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", fn);
   DWORD rc = (DWORD)Win32U_RegOpenKeyEx(root, keyPath, 0, KEY_QUERY_VALUE, &key);
   if (rc != ERROR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Cannot open registry key \\%s : %ld\n", fn, keyPath, (long)(LONG)rc);
      return rc;
   }

   DWORD type = expectedType;
   rc = (DWORD)Win32U_RegQueryValueEx(key, valueName, NULL, &type, (LPBYTE)data, dataSize);
   // The key is closed before the query's result is examined, so the success, failure and
   // wrong-type paths below all leave no handle open.
   RegCloseKey(key);
   if (rc != ERROR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Cannot query registry value \\%s\\%s : %u\n", fn, keyPath,
                valueName, (unsigned)rc);
      return rc;
   }
   /* An expandable text is also stored as a plain one (installers and Wine's service manager do). */
   if (type == expectedType || (expectedType == REG_EXPAND_SZ && type == REG_SZ)) {
      return ERROR_SUCCESS;
   }
   HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed wrong value type \\%s\\%s : %u\n", fn, keyPath, valueName,
             (unsigned)type);
   // The query has already run at this point, so data and dataSize may have been overwritten.
   // Callers may use them only when the return value is 0.
   return ERROR_INVALID_PARAMETER;
}

/* Reads the opt-in group policy into policyState. */
void
HallixGetOptInPolicy(void)
{
   static const char fn[] = "HallixGetOptInPolicy";
   DWORD value = 0;
   // Size in bytes, passed in as the room in value and updated by the query.
   DWORD size = sizeof value;

   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", fn);
   DWORD rc = HallixReadRegistryValue(HKEY_LOCAL_MACHINE, HALLIX_POLICY_KEY, HALLIX_POLICY_VALUE, REG_DWORD,
                                      &value, &size);
   if (rc == ERROR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: (\\%s\\%s) = %u\n", fn, HALLIX_POLICY_KEY, HALLIX_POLICY_VALUE,
                (unsigned)value);
      // Any nonzero number opts in: 1 and 2 both give POLICY_ENABLED, and only 0 gives
      // POLICY_DISABLED.
      gHallixState.policyState = value != 0 ? POLICY_ENABLED : POLICY_DISABLED;
   } else if (rc == ERROR_FILE_NOT_FOUND) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: policy value \\%s\\%s not configured\n", fn, HALLIX_POLICY_KEY,
                HALLIX_POLICY_VALUE);
      // A missing key and a missing value both arrive here with the same code, and an absent
      // policy means the feature has not been opted into.
      gHallixState.policyState = POLICY_DISABLED;
   } else {
      HallixLog(G_LOG_LEVEL_INFO, "%s: Failed with invalid policy value \\%s\\%s : %ld\n", fn,
                HALLIX_POLICY_KEY, HALLIX_POLICY_VALUE, (long)(LONG)rc);
      // Reached for every other failure, for example 87 when the value exists but is not a
      // REG_DWORD.
      gHallixState.policyState = POLICY_INVALID;
   }
}

void
InitPluginData(HostContext *ctx, PluginData *pluginData)
{
   PluginState *state = &gHallixState;

   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", "InitPluginData");
   state->hostContext = ctx;
   state->optionActive = 0;
   state->driver.state = DRIVER_STATE_NOT_FOUND;
   state->driver.serviceName[0] = '\0';
   state->driver.secondArgument[0] = '\0';
   state->driver.thirdArgument[0] = '\0';
   state->driver.infPath = NULL;
   state->driver.installPath = NULL;
   state->driver.rebootNeeded = 0;
   state->driver.installedService[0] = '\0';
   state->driver.serviceAtReboot = 0;
   state->driver.packageInstalled = 0;
   state->driver.serviceError = ERROR_SUCCESS;
   state->pluginData = pluginData;
   pluginData->privateState = state;

   state->configEnabled = HallixConfigAllowsFeature(ctx);
   HallixGetOptInPolicy();
}

/* Logs and wraps the one capability entry of this plug-in. */
static GArray *
HallixCapabilityList(gboolean set)
{
   CapabilityEntry entry;
   entry.type = TOOLS_CAP_NEW;
   entry.name = NULL;
   entry.index = FEATURE_INDEX_HALLIX;
   // A false set forces 0 even while the feature is enabled. The entry is still listed with value
   // 0 rather than left out.
   entry.value = set && HallixFeatureEnabled(&gHallixState) ? 1 : 0;
   HallixLog(G_LOG_LEVEL_INFO, "%s: Capability value - %u\n", "HallixCapabilities", entry.value);
   return KVTools_WrapArray(&entry, sizeof entry, 1);
}

/* "tcs_capabilities": the capability list; the host owns it. */
GArray *
HallixCapabilities(gpointer src, HostContext *ctx, gboolean set, gpointer data)
{
   return HallixCapabilityList(set);
}

/* Sends the capability text for the entries to the hypervisor. */
void
HallixSetToolsCapNew(GArray *caps)
{
   static const char fn[] = "HallixSetToolsCapNew";
   char *text = NULL;

   for (guint i = 0; i < caps->len; i++) {
      const CapabilityEntry *entry = &g_array_index(caps, CapabilityEntry, i);
      // The command is created only with the first entry, so an empty list leaves text NULL and
      // nothing is sent.
      if (text == NULL) {
         text = g_strdup(kCapabilityCommand);
      }
      // The longer text is built from the old one before the old one is freed.
      char *next = g_strdup_printf("%s %d=%u", text, entry->index, entry->value);
      g_free(text);
      text = next;
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: TOOLS_CAP_NEW: %s\n", fn, text);
   }
   if (text == NULL) {
      return;
   }

   char *reply = NULL;
   size_t replyLen = 0;
   RpcChannel *channel = gHallixState.hostContext != NULL ? gHallixState.hostContext->rpcChannel : NULL;
   // The length includes the terminating null here, while HallixSendRpcMessage sends its text
   // without it.
   if (RpcChannel_Send(channel, text, strlen(text) + 1, &reply, &replyLen)) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Success sending %s: reply: %s\n", fn, text,
                reply != NULL ? reply : "(NULL)");
   } else {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed sending %s: reply: %s\n", fn, text,
                reply != NULL ? reply : "(NULL)");
   }
   kv_free(reply);
   g_free(text);
}

/* "tcs_conf_reload": re-reports the capability when the configuration flag changed. */
void
HallixConfReload(gpointer src, HostContext *ctx, gpointer data)
{
   static const char fn[] = "HallixConfReload";
   PluginState *state = (PluginState *)data;
   uint8_t newFlag = HallixConfigAllowsFeature(ctx);

   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", fn);
   // With the policy off or invalid the flag cannot change the outcome, so the reload is ignored
   // and configEnabled keeps its old value. Both flags are exactly 0 or 1, which makes the plain
   // comparison sufficient.
   if (state->policyState != POLICY_ENABLED || newFlag == state->configEnabled) {
      return;
   }
   // Must be stored before the list is built, because HallixCapabilityList works out the value
   // from the global state.
   state->configEnabled = newFlag;
   HallixLog(G_LOG_LEVEL_DEBUG, "%s - Hallix config changed is now %s, feature is %s\n", fn,
             newFlag ? "enabled" : "disabled", HallixFeatureEnabled(state) ? "enabled" : "disabled");

   GArray *caps = HallixCapabilityList(TRUE);
   HallixSetToolsCapNew(caps);
   // This list was built for the send alone and is freed here, unlike the one HallixCapabilities
   // hands to the host.
   g_array_free(caps, TRUE);
}

/*
 * "tcs_shutdown": releases the driver texts, ends a wait for late disks at once and releases the
 * disk states a restore kept.
 */
void
HallixShutdown(gpointer src, HostContext *ctx, gpointer data)
{
   PluginState *state = (PluginState *)data;

   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", "HallixShutdown");
   HallixReleaseDriverTexts(&state->driver);
   HallixDiskReleaseKept();
}

/*
 * Sends the report and tells whether it was delivered: the send succeeded and the reply is
 * an empty text.
 */
gboolean
HallixSendRpcMessage(const char *command, const char *serviceName, int flag)
{
   static const char fn[] = "HallixSendRpcMessage";
   char *text = g_strdup_printf("%s %s %d", command, serviceName, flag);
   char *reply = NULL;
   size_t replyLen = 0;
   RpcChannel *channel = gHallixState.hostContext != NULL ? gHallixState.hostContext->rpcChannel : NULL;

   HallixLog(G_LOG_LEVEL_DEBUG, "%s: Sending %s\n", fn, text);
   gboolean sent = RpcChannel_Send(channel, text, strlen(text), &reply, &replyLen);
   // The text is gone from here on, so the log lines below print its parts instead.
   g_free(text);
   if (!sent) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed sending RPC cmd: %s: reply: %s\n", fn, command,
                reply != NULL ? reply : "(NULL)");
      kv_free(reply);
      return FALSE;
   }
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: Success RPC cmd: %s %s %d : reply %s\n", fn, command, serviceName, flag,
             reply != NULL ? reply : "(NULL)");
   // Must be evaluated before the reply is freed. An empty reply gives TRUE; a missing reply or
   // one with any text gives FALSE, although the send itself succeeded.
   gboolean delivered = reply != NULL && reply[0] == '\0';
   kv_free(reply);
   return delivered;
}

/*
 * Whatever was requested since, a package that waits for the reboot makes the next load restore
 * the store: it must hold the disks as they are now. A mark that cannot be read may be there.
 */
gboolean
HallixDriverChangeWaits(const PluginState *state)
{
   return state->driver.packageInstalled || HallixDiskQueryRebootPending() != ERROR_FILE_NOT_FOUND;
}

/*
 * The pre-shutdown save of a driver change that waits; FALSE after its warning. It seals the
 * store only for a package known to wait: a mark that cannot be read may be none, and then the
 * next load restores the store with no reboot between.
 */
static gboolean
HallixSaveForTheReboot(const char *fn, const PluginState *state)
{
   gboolean surely = state->driver.packageInstalled || HallixDiskQueryRebootPending() == ERROR_SUCCESS;
   if (HallixDiskSaveDiskStates(surely)) {
      return TRUE;
   }
   HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to save disk online states.\n", fn);
   return FALSE;
}

/*
 * At pre-shutdown: verifies the driver, saves the disk states once more and reports. The save
 * runs whenever a driver change waits, also when the report says 0.
 */
void
HallixSendConfigDone(PluginState *state)
{
   static const char fn[] = "HallixSendConfigDone";
   DriverRecord *driver = &state->driver;
   gboolean verified = FALSE;

   if (HallixFeatureEnabled(state) && driver->state == DRIVER_STATE_CONFIGURED) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Entering (%s,%d)\n", fn, driver->serviceName, 1);
      int32_t found = HallixGetDriverState(driver);
      if (!HallixDriverStillConfigured(driver, found)) {
         driver->state = found;
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed verifying %s pre-configure state %d.\n", fn,
                   driver->serviceName, found);
      } else {
         verified = TRUE;
      }
   } else {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Entering (%s,%d)\n", fn, driver->serviceName, 0);
   }
   /* A verified state was installed by this load, so its save always runs. */
   gboolean saved = HallixDriverChangeWaits(state) && HallixSaveForTheReboot(fn, state);
   int flag = verified && saved ? 1 : 0;

   if (!HallixSendRpcMessage(HALLIX_CONFIG_DONE_CMD, driver->serviceName, flag)) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed sending the driver %s %d\n", fn, driver->serviceName, flag);
   }
}

/* "tcs_service_control": acts at pre-shutdown only; never handles a control for the host. */
guint
HallixService(gpointer src, HostContext *ctx, gpointer serviceStatusHandle, guint controlCode, guint eventType,
              gpointer eventData, gpointer data)
{
   static const char fn[] = "HallixService";
   PluginState *state = (PluginState *)data;

   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", fn);
   if (controlCode == SERVICE_CONTROL_PRESHUTDOWN) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: preshutdown processing.\n", fn);
      if (state->optionActive == 1) {
         HallixSendConfigDone(state);
      } else if (HallixDriverChangeWaits(state)) {
         /* No request stands, but a package waits: keep its store current, report nothing. */
         HallixLog(G_LOG_LEVEL_DEBUG, "%s: A driver change waits for the reboot, saving disk states\n", fn);
         HallixSaveForTheReboot(fn, state);
      }
   }
   return ERROR_CALL_NOT_IMPLEMENTED;
}

/* Windows 10 or later: major 10, minor 0, service pack 0, each greater or equal. */
static BOOL
HallixIsWindows10OrLater(void)
{
   OSVERSIONINFOEXW version;
   memset(&version, 0, sizeof version);
   version.dwOSVersionInfoSize = sizeof version;
   version.dwMajorVersion = 10;
   version.dwMinorVersion = 0;
   version.wServicePackMajor = 0;

   // Each call adds one field's comparison to the mask and returns the new mask, so the result
   // must be carried into the next call.
   ULONGLONG mask = 0;
   mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
   mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
   mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
   // Windows compares these fields in order of weight, so 6.3 fails on its major number although 3
   // is at least 0.
   return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
}

/* The plug-in's entry point: null when the plug-in does not take part here. */
TOOLS_PLUGIN_EXPORT PluginData *
ToolsOnLoad(HostContext *ctx)
{
   static const char fn[] = "ToolsOnLoad";

   // The three gates run before the state is touched, so a refused load leaves no registration and
   // no restore task.
   if (ctx->inVirtualMachine == 0) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: Not running in a Korvane VM.\n", fn);
      return NULL;
   }
   // Stands in for a null name in the log lines only; the test below checks the real pointer
   // before strcmp.
   const char *container = ctx->containerName != NULL ? ctx->containerName : "(null)";
   if (ctx->containerName == NULL || strcmp(ctx->containerName, KVTOOLS_DAEMON_NAME) != 0) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: Not running in kvsvc daemon: container name='%s'.\n", fn, container);
      return NULL;
   }
   if (!HallixIsWindows10OrLater()) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: OS Version not supported, %s needs at least Windows 10.\n", fn,
                container);
      return NULL;
   }

   InitPluginData(ctx, &gHallixPluginData);

   // The last member is what each handler receives as data. The reload, service and shutdown
   // handlers cast it to PluginState without a check, so they must be given the state and not the
   // plug-in data.
   SignalRegistration signals[] = {
      { TOOLS_CORE_SIG_CAPABILITIES, G_CALLBACK(HallixCapabilities), &gHallixPluginData },
      { TOOLS_CORE_SIG_CONF_RELOAD, G_CALLBACK(HallixConfReload), &gHallixState },
      { TOOLS_CORE_SIG_SERVICE_CONTROL, G_CALLBACK(HallixService), &gHallixState },
      { TOOLS_CORE_SIG_SET_OPTION, G_CALLBACK(HallixServerSetOption), &gHallixState },
      { TOOLS_CORE_SIG_SHUTDOWN, G_CALLBACK(HallixShutdown), &gHallixState },
   };
   HostRegistration registration;
   registration.type = REGISTRATION_SIGNALS;
   registration.data = KVTools_WrapArray(signals, sizeof signals[0], G_N_ELEMENTS(signals));
   // Two levels of arrays: the outer one holds a single registration, whose data is the array of
   // five signals.
   gHallixPluginData.registrations = KVTools_WrapArray(&registration, sizeof registration, 1);

   // Started whether or not the feature is enabled; the two feature gates do not stop the load,
   // they only make the capability 0.
   HallixDiskStartRestoreTask(ctx);
   return &gHallixPluginData;
}
