/*
 * hallixDisk.cpp --
 *
 *    Disk online-state preservation: the walk over MSFT_Disk instances and their typed
 *    properties, a disk's location in the device tree, the actions on a disk, and the save
 *    and restore passes with the load-time restore task. The store is in hallixDiskStore.cpp.
 */

#include <string.h>

#include <condition_variable>
#include <mutex>

#include "hallixDisk.h"
#include "hallixLog.h"

static const MI_Char kStorageNamespace[] = MI_T("Root\\Microsoft\\Windows\\Storage");
static const MI_Char kDiskClass[] = MI_T("MSFT_Disk");

/* The device instance ID is built in a work buffer of this many code units, terminator included. */
#define HALLIX_DISK_ID_CHARS 2048

/*
 * Pulls in a row that bring no disk while announcing more results: past this many the
 * enumeration is taken as failed, as after a failed pull, instead of being pulled for ever.
 */
#define HALLIX_DISK_EMPTY_PULL_LIMIT 16u

/* The load-time restore waits this long for remembered disks that have not come up yet. */
#define HALLIX_DISK_ARRIVAL_LIMIT_MS 120000u
#define HALLIX_DISK_ARRIVAL_POLL_MS 5000u

/* ---- Enumeration and typed properties ------------------------------------------------------ */

/* HallixDiskIterate, also telling whether the walk ended at a failed pull. */
static uint8_t
HallixDiskIterateChecked(DiskCallback callback, void *userData, uint8_t *endedAtFailedPull)
{
   static const char fn[] = "HallixDiskIterate";
   MI_Application application = MI_APPLICATION_NULL;
   MI_Session session = MI_SESSION_NULL;
   MI_Operation operation = MI_OPERATION_NULL;
   uint8_t keepGoing = TRUE;
   int count = 0;

   *endedAtFailedPull = FALSE;
   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s\n", fn);
   MI_Result rc = MI_Application_InitializeV1(0, NULL, NULL, &application);
   if (rc != MI_RESULT_OK) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Error initializing MI app : %ld\n", fn, (long)rc);
      return FALSE;
   }
   rc = MI_Application_NewSession(&application, NULL, NULL, NULL, NULL, NULL, &session);
   if (rc != MI_RESULT_OK) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Error initializing MI session : %ld\n", fn, (long)rc);
      MI_Application_Close(&application);
      return FALSE;
   }

   MI_Session_EnumerateInstances(&session, 0, NULL, kStorageNamespace, kDiskClass, MI_FALSE, NULL, &operation);
   MI_Boolean moreResults = MI_FALSE;
   unsigned emptyPulls = 0;
   do {
      const MI_Instance *disk = NULL;
      MI_Result innerResult = MI_RESULT_OK;
      const MI_Char *errorMessage = NULL;
      const MI_Instance *completionDetails = NULL;
      moreResults = MI_FALSE;
      rc = MI_Operation_GetInstance(&operation, &disk, &moreResults, &innerResult, &errorMessage,
                                    &completionDetails);
      if (rc != MI_RESULT_OK || innerResult != MI_RESULT_OK) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Error getting disk : result=%ld innerResult=%ld\n", fn, (long)rc,
                   (long)innerResult);
         *endedAtFailedPull = TRUE;
         break;
      }
      if (keepGoing) {
         if (disk != NULL) {
            HallixLog(G_LOG_LEVEL_DEBUG, "%s: Processing disk %d\n", fn, count);
            if (callback(&application, &session, (MI_Instance *)disk, userData)) {
               count++;
            } else {
               keepGoing = FALSE;
            }
         } else if (moreResults == MI_TRUE) {
            /* The final result comes without an instance; only one amid the disks is missing. */
            HallixLog(G_LOG_LEVEL_WARNING, "%s: Disk instance is null.\n", fn);
         }
      }
      emptyPulls = disk == NULL && moreResults == MI_TRUE ? emptyPulls + 1 : 0;
      if (emptyPulls >= HALLIX_DISK_EMPTY_PULL_LIMIT) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Error getting disk : %u pulls in a row brought no disk\n", fn,
                   emptyPulls);
         *endedAtFailedPull = TRUE;
         break;
      }
   } while (moreResults == MI_TRUE);

   if (operation.ft != NULL) {
      MI_Operation_Close(&operation);
   }
   if (session.ft != NULL) {
      MI_Session_Close(&session, NULL, NULL);
   }
   if (application.ft != NULL) {
      MI_Application_Close(&application);
   }
   HallixLog(G_LOG_LEVEL_DEBUG, "Exiting %s. Processed %d disks.\n", fn, count);
   return keepGoing;
}

uint8_t
HallixDiskIterate(DiskCallback callback, void *userData)
{
   uint8_t endedAtFailedPull;
   return HallixDiskIterateChecked(callback, userData, &endedAtFailedPull);
}

/*
 * Reads one element that must be of `expected` type into *value. On failure logs under `fn`,
 * clears *success and zeroes *value. A null text holds nothing to read, so it is a failed
 * read; a null number or boolean reads as 0.
 */
static void
HallixDiskMiGetElement(const char *fn, const MI_Instance *instance, const MI_Char *name, MI_Type expected,
                       MI_Value *value, uint8_t *success)
{
   MI_Type type = MI_BOOLEAN;
   MI_Uint32 flags = 0;

   memset(value, 0, sizeof *value);
   MI_Result rc = MI_Instance_GetElement(instance, name, value, &type, &flags, NULL);
   if (rc != MI_RESULT_OK) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Error getting field %S: %d\n", fn, name, (int)rc);
   } else if (type != expected) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Unexpected field type %S: %d\n", fn, name, (int)type);
   } else if (expected == MI_STRING && ((flags & MI_FLAG_NULL) != 0 || value->string == NULL)) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Field %S has no value\n", fn, name);
   } else {
      if ((flags & MI_FLAG_NULL) != 0) {
         memset(value, 0, sizeof *value);
      }
      return;
   }
   *success = FALSE;
   memset(value, 0, sizeof *value);
}

uint8_t
HallixDiskMiGetBoolean(const MI_Instance *instance, const MI_Char *name, uint8_t *success)
{
   MI_Value value;
   HallixDiskMiGetElement("HallixDiskMiGetBoolean", instance, name, MI_BOOLEAN, &value, success);
   return value.boolean ? 1 : 0;
}

/* The text belongs to the instance and lives as long as it does. */
const MI_Char *
HallixDiskMiGetString(const MI_Instance *instance, const MI_Char *name, uint8_t *success)
{
   MI_Value value;
   HallixDiskMiGetElement("HallixDiskMiGetString", instance, name, MI_STRING, &value, success);
   return value.string;
}

uint16_t
HallixDiskMiGetUint16(const MI_Instance *instance, const MI_Char *name, uint8_t *success)
{
   MI_Value value;
   HallixDiskMiGetElement("HallixDiskMiGetUint16", instance, name, MI_UINT16, &value, success);
   return value.uint16;
}

uint32_t
HallixDiskMiGetUint32(const MI_Instance *instance, const MI_Char *name, uint8_t *success)
{
   MI_Value value;
   HallixDiskMiGetElement("HallixDiskMiGetUint32", instance, name, MI_UINT32, &value, success);
   return value.uint32;
}

/* ---- Location ------------------------------------------------------------------------------- */

/* Reads a four-byte device property; the type that comes back is not examined. */
static CONFIGRET
HallixDiskGetDevNodeUint32(DEVINST node, const DEVPROPKEY *key, uint32_t *out)
{
   DEVPROPTYPE type = 0;
   ULONG size = sizeof *out;
   return CM_Get_DevNode_PropertyW(node, key, &type, (PBYTE)out, &size, 0);
}

/*
 * Finds the disk's device node from its MSFT_Disk "Path" (the device interface path: without
 * "\\?\", '#' as '\', cut at the last '#', it is the device instance ID) and reads its address
 * and its adapter's bus number and address. Allocates nothing.
 */
uint8_t
HallixDiskGetDiskLocation(const WCHAR *path, DiskLocation *location)
{
   static const char fn[] = "HallixDiskGetDiskLocation";
   WCHAR id[HALLIX_DISK_ID_CHARS];

   size_t length = 0;
   while (length < HALLIX_DISK_ID_CHARS && path[length] != 0) {
      length++;
   }
   if (length > HALLIX_DISK_ID_CHARS - 1) {
      return FALSE;
   }
   const WCHAR *rest = path;
   if (length >= 4 && path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\') {
      rest += 4;
      length -= 4;
   }
   memcpy(id, rest, (length + 1) * sizeof(WCHAR));

   WCHAR *lastSign = NULL;
   for (WCHAR *p = id; *p != 0; p++) {
      if (*p == '#') {
         *p = '\\';
         lastSign = p;
      }
   }
   if (lastSign != NULL) {
      *lastSign = 0;
   }
   HallixLogW(G_LOG_LEVEL_DEBUG, "%s: Disk device instance ID is %S\n", fn, id);

   DEVINST disk = 0;
   CONFIGRET cr = CM_Locate_DevNodeW(&disk, id, CM_LOCATE_DEVNODE_NORMAL);
   if (cr != CR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Error opening disk dev node: %x\n", fn, (unsigned)cr);
      return FALSE;
   }
   cr = HallixDiskGetDevNodeUint32(disk, &DEVPKEY_Device_Address, &location->address);
   if (cr != CR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Error getting adapter property: %x\n", fn, (unsigned)cr);
      return FALSE;
   }
   DEVINST parent = 0;
   cr = CM_Get_Parent(&parent, disk, 0);
   if (cr != CR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Error getting disk parent: %x\n", fn, (unsigned)cr);
      return FALSE;
   }
   cr = HallixDiskGetDevNodeUint32(parent, &DEVPKEY_Device_BusNumber, &location->parentBus);
   if (cr == CR_SUCCESS) {
      cr = HallixDiskGetDevNodeUint32(parent, &DEVPKEY_Device_Address, &location->parentAddress);
   }
   if (cr != CR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Error getting adapter property: %x\n", fn, (unsigned)cr);
      return FALSE;
   }
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: ParentBus=%x ParentAddress=%x DiskAddress=%x\n", fn, location->parentBus,
             location->parentAddress, location->address);
   return TRUE;
}

/* ---- Actions -------------------------------------------------------------------------------- */

/* What a method's one pull told. */
typedef enum HallixMethodOutcome {
   HALLIX_METHOD_PULL_FAILED,     /* call or operation result non-zero */
   HALLIX_METHOD_NO_OUTCOME,      /* no result instance, or its "ReturnValue" unreadable */
   HALLIX_METHOD_RETURNED,        /* *returnValue holds the method's "ReturnValue" */
} HallixMethodOutcome;

typedef struct HallixMethodResult {
   HallixMethodOutcome outcome;
   MI_Result callResult;
   MI_Result innerResult;
   const MI_Char *errorMessage;   /* the operation's; valid until it is closed */
   uint32_t returnValue;
} HallixMethodResult;

/*
 * Invokes `method` on the disk and pulls its result once. The operation is left for the
 * caller to close (it is empty when the invocation was not made). A "ReturnValue" that cannot
 * be read tells nothing, so it counts as no outcome: the getter's warning says why.
 */
static void
HallixDiskInvokeMethod(MI_Session *session, MI_Instance *disk, const MI_Char *method,
                       const MI_Instance *parameters, MI_Operation *operation, HallixMethodResult *result)
{
   const MI_Instance *output = NULL;
   const MI_Instance *completionDetails = NULL;

   memset(operation, 0, sizeof *operation);
   MI_Session_Invoke(session, 0, NULL, kStorageNamespace, NULL, method, disk, parameters, NULL, operation);

   result->innerResult = MI_RESULT_OK;
   result->errorMessage = NULL;
   result->returnValue = 0;
   result->callResult = MI_Operation_GetInstance(operation, &output, NULL, &result->innerResult,
                                                 &result->errorMessage, &completionDetails);
   if (result->callResult != MI_RESULT_OK || result->innerResult != MI_RESULT_OK) {
      result->outcome = HALLIX_METHOD_PULL_FAILED;
      return;
   }
   result->outcome = HALLIX_METHOD_NO_OUTCOME;
   if (output != NULL) {
      uint8_t success = TRUE;
      result->returnValue = HallixDiskMiGetUint32(output, MI_T("ReturnValue"), &success);
      if (success) {
         result->outcome = HALLIX_METHOD_RETURNED;
      }
   }
}

/* What an action's caller learns: 0 for success, the method's refusal, or no outcome. */
static uint32_t
HallixDiskActionResult(const HallixMethodResult *result)
{
   return result->outcome == HALLIX_METHOD_RETURNED ? result->returnValue : HALLIX_DISK_ACTION_NO_OUTCOME;
}

uint32_t
HallixDiskSetAttributes(MI_Application *application, MI_Session *session, MI_Instance *disk,
                        uint8_t readOnly)
{
   static const char fn[] = "HallixDiskSetAttributes";
   MI_Instance *parameters = NULL;

   HallixLog(G_LOG_LEVEL_INFO, "%s: Setting disk attributes\n", fn);
   MI_Result rc = MI_Application_NewParameterSet(application, NULL, &parameters);
   if (rc != MI_RESULT_OK) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Error creating parameter set, result=%d\n", fn, (int)rc);
      return HALLIX_DISK_ACTION_NO_OUTCOME;
   }
   MI_Value value;
   memset(&value, 0, sizeof value);
   value.boolean = readOnly ? MI_TRUE : MI_FALSE;
   rc = MI_Instance_AddElement(parameters, MI_T("IsReadOnly"), &value, MI_BOOLEAN, 0);
   if (rc != MI_RESULT_OK) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Error adding readOnly parameter, result=%d\n", fn, (int)rc);
      MI_Instance_Delete(parameters);
      return HALLIX_DISK_ACTION_NO_OUTCOME;
   }

   MI_Operation operation = MI_OPERATION_NULL;
   HallixMethodResult result;
   HallixDiskInvokeMethod(session, disk, MI_T("SetAttributes"), parameters, &operation, &result);
   if (result.outcome == HALLIX_METHOD_PULL_FAILED) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Error disk SetAttributes result, result=%d, resultInner=%d, error=%S\n",
                 fn, (int)result.callResult, (int)result.innerResult, result.errorMessage);
   } else if (result.outcome == HALLIX_METHOD_RETURNED && result.returnValue != 0) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Disk set attributes failed : %u\n", fn, result.returnValue);
   } else if (result.outcome == HALLIX_METHOD_RETURNED) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: Disk set attributes succeeded.\n", fn);
   }
   /* The parameter set goes only after the operation that uses it. */
   if (operation.ft != NULL) {
      MI_Operation_Close(&operation);
   }
   MI_Instance_Delete(parameters);
   return HallixDiskActionResult(&result);
}

uint32_t
HallixDiskOnlineOrOfflineDisk(MI_Session *session, MI_Instance *disk, const MI_Char *method)
{
   static const char fn[] = "HallixDiskOnlineOrOfflineDisk";

   HallixLogW(G_LOG_LEVEL_INFO, "%s: Bringing disk %S\n", fn, method);
   MI_Operation operation = MI_OPERATION_NULL;
   HallixMethodResult result;
   HallixDiskInvokeMethod(session, disk, method, NULL, &operation, &result);
   if (result.outcome == HALLIX_METHOD_PULL_FAILED) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Error disk %S result, result=%d, resultInner=%d, error=%S\n", fn,
                 method, (int)result.callResult, (int)result.innerResult, result.errorMessage);
   } else if (result.outcome == HALLIX_METHOD_RETURNED && result.returnValue != 0) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Disk %S failed : %u\n", fn, method, result.returnValue);
   } else if (result.outcome == HALLIX_METHOD_RETURNED) {
      HallixLogW(G_LOG_LEVEL_INFO, "%s: Disk %S succeeded.\n", fn, method);
   }
   if (operation.ft != NULL) {
      MI_Operation_Close(&operation);
   }
   return HallixDiskActionResult(&result);
}

/* ---- Passes --------------------------------------------------------------------------------- */

/* State of the load-time restore, under gHallixDiskTaskLock. */
typedef enum HallixDiskTaskState {
   HALLIX_DISK_TASK_NONE,       /* none submitted at this load */
   HALLIX_DISK_TASK_QUEUED,     /* submitted, not started */
   HALLIX_DISK_TASK_RUNNING,    /* a thread is running it */
   HALLIX_DISK_TASK_WAITING,    /* it waits for late disks: other passes need not wait for it */
   HALLIX_DISK_TASK_DONE,
} HallixDiskTaskState;

static std::mutex gHallixDiskTaskLock;
static std::condition_variable gHallixDiskTaskDone;
static HallixDiskTaskState gHallixDiskTaskState = HALLIX_DISK_TASK_NONE;
/* The host is shutting down: a wait for late disks ends. Under gHallixDiskTaskLock. */
static uint8_t gHallixDiskStopping = FALSE;
/* The event that ends the wait for late disks at once, while one waits; under gHallixDiskTaskLock. */
static HANDLE gHallixDiskWaitEvent = NULL;

/* Held for each whole save or restore pass, so no pass reads a store that another rewrites. */
static std::mutex gHallixDiskPassLock;

/*
 * The entries the load-time restore of this load could not apply and kept in the store, under
 * the pass lock. A save in the same load spares them: the disk is as the SAN policy left it,
 * and what it should be is what the store remembers.
 */
static GArray *gHallixDiskRestoreKept = NULL;
/* The load-time restore of this load could not read the store: no save may write over it. */
static uint8_t gHallixDiskStoreUnread = FALSE;
/* Set with it when the mark could not be read at load: the store may be this boot's. */
static uint8_t gHallixDiskMarkUnknown = FALSE;

/* The kept entries come from a store that was not sealed: they never loosen a disk. */
static uint8_t gHallixDiskKeptUnsealed = FALSE;
/*
 * The store was last written by a save, not erased for want of a driver change; under the pass
 * lock. The wait for late disks clears it as it starts.
 */
static uint8_t gHallixDiskStoreSaved = FALSE;

/* Replaces the kept entries by a copy of `kept` (NULL forgets them); under the pass lock. */
static void
HallixDiskSetRestoreKept(GArray *kept)
{
   gHallixDiskStoreUnread = FALSE;
   gHallixDiskMarkUnknown = FALSE;
   if (gHallixDiskRestoreKept != NULL) {
      g_array_free(gHallixDiskRestoreKept, TRUE);
      gHallixDiskRestoreKept = NULL;
   }
   if (kept != NULL && kept->len > 0) {
      gHallixDiskRestoreKept = g_array_sized_new(FALSE, FALSE, sizeof(SavedDiskState), kept->len);
      g_array_append_vals(gHallixDiskRestoreKept, kept->data, kept->len);
   }
}

static void HallixDiskRestorePass(gboolean eraseStore, gboolean waitForDisks, gboolean mayWait);

/*
 * Runs the load-time restore that the caller has claimed, and marks it done. Disks come up
 * through the new driver by Plug and Play, some after the service has started: on the pool
 * (`mayWait`) this restore waits a while for those it remembers; the main thread does not wait.
 */
static void
HallixDiskRunClaimedRestore(gboolean mayWait)
{
   HallixDiskRestorePass(TRUE, TRUE, mayWait);
   std::lock_guard<std::mutex> guard(gHallixDiskTaskLock);
   gHallixDiskTaskState = HALLIX_DISK_TASK_DONE;
   gHallixDiskTaskDone.notify_all();
}

/*
 * A pass on the main thread lets the load-time restore go first, so that a request arriving
 * right after a reboot cannot save the disks as the SAN policy left them over the remembered
 * states: a restore still queued is run here, one running is waited for. A pool that never
 * runs the task never blocks the caller.
 */
static void
HallixDiskLetLoadTimeRestoreGoFirst(const char *fn)
{
   std::unique_lock<std::mutex> guard(gHallixDiskTaskLock);
   if (gHallixDiskTaskState == HALLIX_DISK_TASK_QUEUED) {
      gHallixDiskTaskState = HALLIX_DISK_TASK_RUNNING;
      guard.unlock();
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Running the queued load-time restore first\n", fn);
      HallixDiskRunClaimedRestore(FALSE);
      return;
   }
   if (gHallixDiskTaskState == HALLIX_DISK_TASK_RUNNING) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Waiting for the load-time restore to finish\n", fn);
      gHallixDiskTaskDone.wait(guard, [] { return gHallixDiskTaskState != HALLIX_DISK_TASK_RUNNING; });
   }
}

/* The task handed to the pool: the load-time restore, unless a main-thread pass ran it already. */
static void
HallixDiskRestoreOnLoad(HostContext *ctx, gpointer data)
{
   static const char fn[] = "HallixDiskRestoreOnLoad";
   {
      std::lock_guard<std::mutex> guard(gHallixDiskTaskLock);
      if (gHallixDiskTaskState != HALLIX_DISK_TASK_QUEUED) {
         HallixLog(G_LOG_LEVEL_DEBUG, "%s: Load-time restore already taken by another pass\n", fn);
         return;
      }
      gHallixDiskTaskState = HALLIX_DISK_TASK_RUNNING;
   }
   HallixDiskRunClaimedRestore(TRUE);
}

void
HallixDiskResetTaskState(void)
{
   {
      std::lock_guard<std::mutex> pass(gHallixDiskPassLock);
      HallixDiskSetRestoreKept(NULL);
   }
   std::lock_guard<std::mutex> guard(gHallixDiskTaskLock);
   gHallixDiskTaskState = HALLIX_DISK_TASK_NONE;
   gHallixDiskStopping = FALSE;
   gHallixDiskTaskDone.notify_all();
}

void
HallixDiskReleaseKept(void)
{
   {
      std::lock_guard<std::mutex> guard(gHallixDiskTaskLock);
      gHallixDiskStopping = TRUE;
      if (gHallixDiskWaitEvent != NULL && !SetEvent(gHallixDiskWaitEvent)) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot end the wait for late disks : %lu\n", "HallixShutdown",
                   (unsigned long)GetLastError());
      }
   }
   std::lock_guard<std::mutex> pass(gHallixDiskPassLock);
   HallixDiskSetRestoreKept(NULL);
}

void
HallixDiskStartRestoreTask(HostContext *ctx)
{
   static const char fn[] = "ToolsOnLoad";

   {
      std::lock_guard<std::mutex> pass(gHallixDiskPassLock);
      HallixDiskSetRestoreKept(NULL);
   }
   {
      std::lock_guard<std::mutex> guard(gHallixDiskTaskLock);
      gHallixDiskStopping = FALSE;
   }
   DWORD pending = HallixDiskQueryRebootPending();
   if (pending == ERROR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: A driver change waits for the reboot, keeping the saved disk states\n", fn);
      return;
   }
   if (pending != ERROR_FILE_NOT_FOUND) {
      /*
       * Restoring now could erase the states a pending reboot needs, and saving could write the
       * SAN policy's over them: the store stays as it is for a later load.
       */
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot tell whether a driver change waits for the reboot : %ld\n", fn,
                (long)(LONG)pending);
      std::lock_guard<std::mutex> pass(gHallixDiskPassLock);
      gHallixDiskStoreUnread = TRUE;
      gHallixDiskMarkUnknown = TRUE;
      return;
   }

   HostThreadPool *pool = NULL;
   if (ctx->serviceObject != NULL &&
       g_object_class_find_property(G_OBJECT_GET_CLASS(ctx->serviceObject), TOOLS_CORE_PROP_TPOOL) != NULL) {
      g_object_get(ctx->serviceObject, TOOLS_CORE_PROP_TPOOL, &pool, (void *)NULL);
   }

   /*
    * Queued before the submission, since the pool may start the task at once. When there is no
    * pool, or it refuses the task, the restore stays queued and the first pass on the main
    * thread runs it before its own work.
    */
   {
      std::lock_guard<std::mutex> guard(gHallixDiskTaskLock);
      if (gHallixDiskTaskState != HALLIX_DISK_TASK_RUNNING && gHallixDiskTaskState != HALLIX_DISK_TASK_WAITING) {
         gHallixDiskTaskState = HALLIX_DISK_TASK_QUEUED;
      }
   }
   if (pool == NULL || pool->submitTask(ctx, HallixDiskRestoreOnLoad, NULL, NULL) == 0) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: failed to start online disks task.\n", fn);
   }
}

/* Whether `list` (may be NULL) holds an entry at `location`. */
static uint8_t
HallixDiskFindLocation(const GArray *list, const DiskLocation *location)
{
   for (guint i = 0; list != NULL && i < list->len; i++) {
      const SavedDiskState *entry = &g_array_index(list, SavedDiskState, i);
      if (entry->parentBus == location->parentBus && entry->parentAddress == location->parentAddress &&
          entry->address == location->address) {
         return TRUE;
      }
   }
   return FALSE;
}

/* ---- Disks that share a location ------------------------------------------------------------ */

/* One located disk of a HallixDiskLocatedSet; the location comes first, so it sorts as an entry. */
typedef struct HallixDiskLocated {
   SavedDiskState location;   /* only the location is used */
   guint path;                /* index of its path's first WCHAR in the set's paths */
} HallixDiskLocated;

static gint HallixDiskCompareLocation(gconstpointer a, gconstpointer b);
static gint HallixDiskFindSaved(GArray *list, const DiskLocation *location);

static void
HallixDiskLocatedInit(HallixDiskLocatedSet *set)
{
   set->located = g_array_new(FALSE, FALSE, sizeof(HallixDiskLocated));
   set->paths = g_array_new(FALSE, FALSE, sizeof(WCHAR));
   set->unidentified = FALSE;
}

static void
HallixDiskLocatedClear(HallixDiskLocatedSet *set)
{
   g_array_free(set->located, TRUE);
   g_array_free(set->paths, TRUE);
}

/* Notes a disk at `location`; its path is copied, as it lives only as long as the instance. */
static void
HallixDiskNoteLocated(HallixDiskLocatedSet *set, const DiskLocation *location, const WCHAR *path)
{
   HallixDiskLocated disk;
   memset(&disk, 0, sizeof disk);
   disk.location.address = location->address;
   disk.location.parentBus = location->parentBus;
   disk.location.parentAddress = location->parentAddress;
   disk.path = set->paths->len;
   guint length = 0;
   while (path[length] != 0) {
      length++;
   }
   g_array_append_vals(set->paths, path, length + 1);
   g_array_append_vals(set->located, &disk, 1);
}

/*
 * The locations that more than one disk of the set claims, sorted (g_array_free); each is
 * warned of under `fn`, naming the disks, and `outcome` says what becomes of them.
 */
static GArray *
HallixDiskFindShared(HallixDiskLocatedSet *set, const char *fn, const char *outcome)
{
   GArray *shared = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   /* Stable: the disks of one location stay in walk order. */
   g_array_sort(set->located, HallixDiskCompareLocation);
   const WCHAR *paths = (const WCHAR *)(void *)set->paths->data;
   for (guint first = 0, next = 1; first < set->located->len; first = next, next = first + 1) {
      const HallixDiskLocated *disk = &g_array_index(set->located, HallixDiskLocated, first);
      for (; next < set->located->len &&
             HallixDiskCompareLocation(&g_array_index(set->located, HallixDiskLocated, next), disk) == 0;
           next++) {
         const HallixDiskLocated *other = &g_array_index(set->located, HallixDiskLocated, next);
         HallixLogW(G_LOG_LEVEL_WARNING, "%s: Disks %S and %S are both at %x:%x:%x, %s\n", fn, paths + disk->path,
                    paths + other->path, disk->location.parentBus, disk->location.parentAddress,
                    disk->location.address, outcome);
      }
      if (next - first > 1) {
         g_array_append_vals(shared, &disk->location, 1);
      }
   }
   return shared;
}

/* Whether the set holds exactly one disk at `location`, and that it is the disk at `path`. */
static uint8_t
HallixDiskLocatedAlone(const HallixDiskLocatedSet *set, const DiskLocation *location, const WCHAR *path)
{
   const WCHAR *paths = (const WCHAR *)(void *)set->paths->data;
   SavedDiskState wanted;
   memset(&wanted, 0, sizeof wanted);
   wanted.address = location->address;
   wanted.parentBus = location->parentBus;
   wanted.parentAddress = location->parentAddress;
   const WCHAR *found = NULL;
   guint count = 0;
   for (guint i = 0; i < set->located->len; i++) {
      const HallixDiskLocated *disk = &g_array_index(set->located, HallixDiskLocated, i);
      if (HallixDiskCompareLocation(&disk->location, &wanted) == 0) {
         found = paths + disk->path;
         count++;
      }
   }
   if (count != 1) {
      return FALSE;
   }
   guint k = 0;
   while (found[k] != 0 && found[k] == path[k]) {
      k++;
   }
   return found[k] == path[k];
}

/* Removes from `list` (may be NULL) every entry at a location of `shared` (sorted). */
static void
HallixDiskDropShared(GArray *list, GArray *shared)
{
   guint kept = 0;
   for (guint i = 0; list != NULL && i < list->len; i++) {
      const SavedDiskState *entry = &g_array_index(list, SavedDiskState, i);
      DiskLocation location = { entry->address, entry->parentBus, entry->parentAddress };
      if (HallixDiskFindSaved(shared, &location) < 0) {
         g_array_index(list, SavedDiskState, kept++) = *entry;
      }
   }
   if (list != NULL) {
      g_array_set_size(list, kept);
   }
}

/* How the callbacks' first reads went. */
typedef enum HallixDiskIdentity {
   HALLIX_DISK_SAS,           /* "Path" read, "BusType" is SAS */
   HALLIX_DISK_NOT_SAS,       /* "BusType" read and not SAS, whether or not "Path" was read */
   HALLIX_DISK_UNREADABLE,    /* "BusType", or the path of a SAS disk, cannot be read */
} HallixDiskIdentity;

/* The callbacks' first reads: "Path" and "BusType". */
static HallixDiskIdentity
HallixDiskReadIdentity(const MI_Instance *disk, const MI_Char **path, uint16_t *busType)
{
   uint8_t pathRead = TRUE;
   uint8_t busTypeRead = TRUE;
   *path = HallixDiskMiGetString(disk, MI_T("Path"), &pathRead);
   *busType = HallixDiskMiGetUint16(disk, MI_T("BusType"), &busTypeRead);
   if (busTypeRead && *busType != HALLIX_DISK_BUS_TYPE_SAS) {
      return HALLIX_DISK_NOT_SAS;
   }
   return busTypeRead && pathRead ? HALLIX_DISK_SAS : HALLIX_DISK_UNREADABLE;
}

uint8_t
HallixDiskSaveDiskState(MI_Application *application, MI_Session *session, MI_Instance *disk,
                        void *userData)
{
   static const char fn[] = "HallixDiskSaveDiskState";
   HallixDiskSaveWalk *walk = (HallixDiskSaveWalk *)userData;
   const MI_Char *path = NULL;
   uint16_t busType = 0;

   HallixDiskIdentity identity = HallixDiskReadIdentity(disk, &path, &busType);
   if (identity == HALLIX_DISK_NOT_SAS) {
      return TRUE;
   }
   if (identity == HALLIX_DISK_UNREADABLE) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Error reading disk fields.\n", fn);
      return FALSE;
   }

   uint8_t stateRead = TRUE;
   uint8_t isOffline = HallixDiskMiGetBoolean(disk, MI_T("IsOffline"), &stateRead);
   uint8_t isReadOnly = HallixDiskMiGetBoolean(disk, MI_T("IsReadOnly"), &stateRead);
   if (!stateRead) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Error reading disk state for %S.\n", fn, path);
   }

   DiskLocation location;
   if (!HallixDiskGetDiskLocation(path, &location)) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Error getting disk location for %S.\n", fn, path);
      return FALSE;
   }
   if (walk->located != NULL) {
      HallixDiskNoteLocated(walk->located, &location, path);
   }
   SavedDiskState entry;
   entry.address = location.address;
   entry.parentBus = location.parentBus;
   entry.parentAddress = location.parentAddress;
   entry.offline = isOffline;
   entry.readOnly = isReadOnly;
   if (stateRead && isOffline && isReadOnly && HallixDiskFindLocation(walk->restoreKept, &location)) {
      /*
       * Not recorded: the pass spares every entry the restore kept while its disk is as the SAN
       * policy left it. Online or writable, the disk was changed since, and it is recorded.
       */
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Keeping the saved state of disk %x:%x:%x, which the restore could not apply\n",
                fn, location.parentBus, location.parentAddress, location.address);
      return TRUE;
   }
   if (!stateRead) {
      /* A state not known is not recorded, nor is what an earlier save remembered kept. */
      HallixLog(G_LOG_LEVEL_WARNING, "%s: No state for disk %x:%x:%x\n", fn, location.parentBus,
                location.parentAddress, location.address);
      g_array_append_vals(walk->spared, &entry, 1);
      return TRUE;
   }
   HallixLog(G_LOG_LEVEL_DEBUG,
             "%s: Adding online disk parentBus=%x parentAddress=%x address=%x, offline=%d, readOnly=%d\n", fn,
             location.parentBus, location.parentAddress, location.address, isOffline, isReadOnly);
   g_array_append_vals(walk->disks, &entry, 1);
   return TRUE;
}

/* A kept entry whose disk a save recorded is waiting no more; under the pass lock. */
static void
HallixDiskForgetKeptRecorded(const GArray *recorded)
{
   if (gHallixDiskRestoreKept == NULL) {
      return;
   }
   guint left = 0;
   for (guint i = 0; i < gHallixDiskRestoreKept->len; i++) {
      const SavedDiskState *entry = &g_array_index(gHallixDiskRestoreKept, SavedDiskState, i);
      DiskLocation location = { entry->address, entry->parentBus, entry->parentAddress };
      if (!HallixDiskFindLocation(recorded, &location)) {
         g_array_index(gHallixDiskRestoreKept, SavedDiskState, left++) = *entry;
      }
   }
   g_array_set_size(gHallixDiskRestoreKept, left);
   if (left == 0) {
      g_array_free(gHallixDiskRestoreKept, TRUE);
      gHallixDiskRestoreKept = NULL;
   }
}

/*
 * A location that two disks of the walk claim tells neither apart: it joins `sharedSoFar`, no
 * state is saved for it, the store's entry for it goes with the write, and no entry kept for it
 * is spared, now or by a later save of this load. Under the pass lock.
 */
static void
HallixDiskForgetShared(HallixDiskSaveWalk *walk, GArray *sharedSoFar)
{
   GArray *shared = HallixDiskFindShared(walk->located, "HallixDiskSaveDiskStates", "saving neither");
   for (guint i = 0; i < shared->len; i++) {
      const SavedDiskState *at = &g_array_index(shared, SavedDiskState, i);
      DiskLocation location = { at->address, at->parentBus, at->parentAddress };
      if (!HallixDiskFindLocation(sharedSoFar, &location)) {
         g_array_append_vals(sharedSoFar, at, 1);
      }
   }
   if (sharedSoFar->len > 0) {
      g_array_sort(sharedSoFar, HallixDiskCompareLocation);
      HallixDiskDropShared(walk->disks, sharedSoFar);
      HallixDiskDropShared(walk->spared, sharedSoFar);
      HallixDiskDropShared(gHallixDiskRestoreKept, sharedSoFar);
   }
   g_array_free(shared, TRUE);
}

static guint
HallixDiskHashLocation(gconstpointer key)
{
   const SavedDiskState *entry = (const SavedDiskState *)key;
   return (entry->address * 0x9E3779B1u) ^ (entry->parentAddress * 31u) ^ entry->parentBus;
}

static gboolean
HallixDiskSameLocation(gconstpointer a, gconstpointer b)
{
   return HallixDiskCompareLocation(a, b) == 0;
}

/* Entries in the order first put, one per location, found by location. */
typedef struct HallixDiskEntrySet {
   GArray *entries;           /* SavedDiskState */
   GHashTable *index;         /* a copy of each location: its index in `entries`, plus 1 */
} HallixDiskEntrySet;

static void
HallixDiskEntrySetInit(HallixDiskEntrySet *set)
{
   set->entries = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   set->index = g_hash_table_new_full(HallixDiskHashLocation, HallixDiskSameLocation, g_free, NULL);
}

static void
HallixDiskEntrySetFree(HallixDiskEntrySet *set)
{
   g_hash_table_destroy(set->index);
   g_array_free(set->entries, TRUE);
}

/* The entry of the set at the location of `entry`, or NULL. */
static SavedDiskState *
HallixDiskEntrySetFind(const HallixDiskEntrySet *set, const SavedDiskState *entry)
{
   guint at = GPOINTER_TO_UINT(g_hash_table_lookup(set->index, entry));
   return at != 0 ? &g_array_index(set->entries, SavedDiskState, at - 1) : NULL;
}

/* Puts `entry` in the set, in place of the one at its location. */
static void
HallixDiskEntrySetPut(HallixDiskEntrySet *set, const SavedDiskState *entry)
{
   SavedDiskState *known = HallixDiskEntrySetFind(set, entry);
   if (known != NULL) {
      *known = *entry;
      return;
   }
   g_array_append_vals(set->entries, entry, 1);
   g_hash_table_insert(set->index, g_memdup2(entry, sizeof *entry), GUINT_TO_POINTER(set->entries->len));
}

static const char kSavePassName[] = "HallixDiskSaveDiskStates";

void
HallixDiskNameUnsaved(const SavedDiskState *entry)
{
   HallixLog(G_LOG_LEVEL_WARNING, "%s: Disk %x:%x:%x could not be saved and has no saved state\n", kSavePassName,
             entry->parentBus, entry->parentAddress, entry->address);
}

/*
 * Names each stored disk whose entry goes although it is neither in `recorded` nor kept by the
 * load-time restore, and not `named` already (may be NULL): a disk a walk cut short did not
 * reach, or one not there any more. FALSE when the store is there but cannot be read: its
 * entries cannot be named, so none may go.
 */
static gboolean
HallixDiskNameUnrecorded(const HallixDiskEntrySet *recorded, const GArray *named, gboolean whole)
{
   GArray *stored = NULL;
   DWORD rc = HallixDiskReadOnlineDisksKey(&stored);
   if (rc != ERROR_SUCCESS) {
      return rc == ERROR_FILE_NOT_FOUND;   /* no store, or one the read names itself */
   }
   for (guint i = 0; i < stored->len; i++) {
      const SavedDiskState *entry = &g_array_index(stored, SavedDiskState, i);
      DiskLocation location = { entry->address, entry->parentBus, entry->parentAddress };
      if (HallixDiskEntrySetFind(recorded, entry) == NULL && !HallixDiskFindLocation(gHallixDiskRestoreKept, &location) &&
          !HallixDiskFindLocation(named, &location)) {
         if (whole) {
            /* A walk that saw every disk did not meet it: no failure, but its state goes. */
            HallixLog(G_LOG_LEVEL_WARNING, "%s: Disk %x:%x:%x is not there, dropping its saved state\n", kSavePassName,
                      entry->parentBus, entry->parentAddress, entry->address);
         } else {
            HallixDiskNameUnsaved(entry);
         }
      }
   }
   g_array_free(stored, TRUE);
   return TRUE;
}

/*
 * What one save pass knows over its tries: the latest state it read of each disk, and the
 * entries it has stored so far with their flags.
 */
typedef struct HallixDiskSaveRecord {
   HallixDiskEntrySet recorded;
   HallixDiskEntrySet stored;
   GArray *shared;            /* SavedDiskState: locations two disks claimed in a try; no entry */
} HallixDiskSaveRecord;

/*
 * One try of the save pass, under the pass lock: a walk, and a write of what this pass has
 * recorded that is not stored yet. Every entry that this pass has not recorded goes, but those
 * the load-time restore kept. A try that is not the `last` writes only when it recorded every
 * SAS disk, so that the last can still confirm what the store holds. TRUE when every SAS disk
 * is recorded and stored, or when there is none at all (the store is then left as it is).
 */
static gboolean
HallixDiskSaveTry(HallixDiskSaveRecord *record, gboolean last)
{
   static const char *fn = kSavePassName;
   HallixDiskSaveWalk walk;
   walk.disks = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   walk.spared = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   walk.restoreKept = gHallixDiskRestoreKept;
   HallixDiskLocatedSet located;
   HallixDiskLocatedInit(&located);
   walk.located = &located;
   uint8_t endedAtFailedPull = FALSE;
   uint8_t walked = HallixDiskIterateChecked(HallixDiskSaveDiskState, &walk, &endedAtFailedPull);
   if (walked && endedAtFailedPull) {
      /* A disk list cut short is not the whole list: the disks after the cut are not recorded. */
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot enumerate disks\n", fn);
   }
   gboolean whole = walked && !endedAtFailedPull;
   HallixDiskForgetShared(&walk, record->shared);
   HallixDiskLocatedClear(&located);
   if (whole && walk.disks->len == 0 && walk.spared->len == 0 && record->recorded.entries->len == 0 &&
       gHallixDiskRestoreKept == NULL && record->shared->len == 0) {
      /* No SAS disk at all: an entry stored earlier is for a disk no save can vouch for now. */
      g_array_free(walk.spared, TRUE);
      g_array_free(walk.disks, TRUE);
      return HallixDiskNameUnrecorded(&record->recorded, NULL, TRUE) && HallixDiskDeleteOnlineDisksKey();
   }

   for (guint i = 0; i < walk.disks->len; i++) {
      HallixDiskEntrySetPut(&record->recorded, &g_array_index(walk.disks, SavedDiskState, i));
   }
   HallixDiskForgetKeptRecorded(walk.disks);
   /* A disk unreadable now but read by an earlier try of this pass stays recorded. */
   guint unreadable = 0;
   for (guint i = 0; i < walk.spared->len; i++) {
      const SavedDiskState *entry = &g_array_index(walk.spared, SavedDiskState, i);
      if (HallixDiskEntrySetFind(&record->recorded, entry) == NULL) {
         g_array_index(walk.spared, SavedDiskState, unreadable++) = *entry;
      }
   }
   if (!last && (!whole || unreadable > 0)) {
      g_array_free(walk.spared, TRUE);
      g_array_free(walk.disks, TRUE);
      return FALSE;
   }
   g_array_set_size(walk.spared, unreadable);
   for (guint i = 0; i < unreadable; i++) {
      HallixDiskNameUnsaved(&g_array_index(walk.spared, SavedDiskState, i));
   }
   if (!HallixDiskNameUnrecorded(&record->recorded, walk.spared, whole)) {
      /* An entry that goes unnamed would leave its disk as the SAN policy does, unexplained. */
      for (guint i = 0; last && i < record->recorded.entries->len; i++) {
         const SavedDiskState *entry = &g_array_index(record->recorded.entries, SavedDiskState, i);
         if (HallixDiskEntrySetFind(&record->stored, entry) == NULL) {
            HallixDiskNameUnsaved(entry);   /* read, but not written */
         }
      }
      g_array_free(walk.spared, TRUE);
      g_array_free(walk.disks, TRUE);
      return FALSE;
   }

   /* What is stored with the flags recorded stays; the rest of the record is written. */
   GArray *toWrite = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   GArray *spared = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   if (gHallixDiskRestoreKept != NULL) {
      g_array_append_vals(spared, gHallixDiskRestoreKept->data, gHallixDiskRestoreKept->len);
   }
   guint recordedCount = 0;
   for (guint i = 0; i < record->recorded.entries->len; i++) {
      const SavedDiskState *entry = &g_array_index(record->recorded.entries, SavedDiskState, i);
      DiskLocation location = { entry->address, entry->parentBus, entry->parentAddress };
      if (HallixDiskFindLocation(record->shared, &location)) {
         continue;   /* recorded by an earlier try, before a second disk claimed its location */
      }
      recordedCount++;
      const SavedDiskState *stored = HallixDiskEntrySetFind(&record->stored, entry);
      gboolean current = stored != NULL && stored->offline == entry->offline && stored->readOnly == entry->readOnly;
      g_array_append_vals(current ? spared : toWrite, entry, 1);
   }
   gboolean written;
   if (recordedCount == 0 && gHallixDiskRestoreKept == NULL) {
      gboolean deleted = HallixDiskDeleteOnlineDisksKey();   /* nothing recorded, nothing kept: no entry stays */
      /* Only disks that share locations: nothing more can be recorded, and that is no failure. */
      written = deleted && record->shared->len > 0 && unreadable == 0;
   } else {
      GArray *newlyStored = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
      written = HallixDiskWriteOnlineDisksKeySparing(toWrite, spared, newlyStored, last);
      for (guint i = 0; i < newlyStored->len; i++) {
         HallixDiskEntrySetPut(&record->stored, &g_array_index(newlyStored, SavedDiskState, i));
      }
      g_array_free(newlyStored, TRUE);
   }
   g_array_free(spared, TRUE);
   g_array_free(toWrite, TRUE);
   g_array_free(walk.spared, TRUE);
   g_array_free(walk.disks, TRUE);
   return whole && unreadable == 0 && written;
}

/*
 * Whether the store holds nothing but what this save recorded and stored, and the entries the
 * load-time restore kept from a sealed store: read back, so that no write or removal that
 * failed part-way can leave an entry the seal would vouch for.
 */
static gboolean
HallixDiskStoreHoldsOnlyRecorded(const HallixDiskSaveRecord *record)
{
   if (gHallixDiskKeptUnsealed && gHallixDiskRestoreKept != NULL) {
      return FALSE;
   }
   GArray *stored = NULL;
   DWORD rc = HallixDiskReadOnlineDisksKey(&stored);
   if (rc == ERROR_FILE_NOT_FOUND) {
      return TRUE;
   }
   if (rc != ERROR_SUCCESS) {
      return FALSE;
   }
   gboolean only = TRUE;
   for (guint i = 0; only && i < stored->len; i++) {
      const SavedDiskState *entry = &g_array_index(stored, SavedDiskState, i);
      DiskLocation location = { entry->address, entry->parentBus, entry->parentAddress };
      const SavedDiskState *mine = HallixDiskEntrySetFind(&record->stored, entry);
      only = (mine != NULL && mine->offline == entry->offline && mine->readOnly == entry->readOnly &&
              !HallixDiskFindLocation(record->shared, &location)) ||
             HallixDiskFindLocation(gHallixDiskRestoreKept, &location);
   }
   g_array_free(stored, TRUE);
   return only;
}

/*
 * A state that was not saved may have moved since the store was written: an entry stays only
 * where this save recorded the disk (or the load-time restore kept it). A save that cannot
 * record every SAS disk tries once more; what neither try recorded has no entry left.
 */
gboolean
HallixDiskSaveDiskStates(gboolean forTheReboot)
{
   static const char *fn = kSavePassName;

   HallixLog(G_LOG_LEVEL_INFO, "%s: Saving disk states\n", fn);
   HallixDiskLetLoadTimeRestoreGoFirst(fn);

   gboolean result;
   {
      std::lock_guard<std::mutex> pass(gHallixDiskPassLock);
      /*
       * Whatever this save does not finish, the store is no longer the disks at shutdown; but
       * for a store that waits unread from an earlier boot, which this save leaves alone.
       */
      gboolean sealBroken = FALSE;
      if (!gHallixDiskStoreUnread || gHallixDiskMarkUnknown) {
         sealBroken = HallixDiskBreakSeal(fn);
      }
      if (gHallixDiskStoreUnread) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: The saved disk states could not be read at load, not saving over them\n",
                   fn);
         if (gHallixDiskMarkUnknown && !sealBroken) {
            HallixDiskDeleteOnlineDisksKey();   /* a sealed store this load cannot vouch for must go */
         }
         HallixLog(G_LOG_LEVEL_INFO, "%s: Finished saving disk states\n", fn);
         return FALSE;
      }
      HallixDiskSaveRecord record;
      HallixDiskEntrySetInit(&record.recorded);
      HallixDiskEntrySetInit(&record.stored);
      record.shared = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
      result = HallixDiskSaveTry(&record, FALSE);
      if (!result) {
         HallixLog(G_LOG_LEVEL_INFO, "%s: Not every disk was saved, saving once more\n", fn);
         result = HallixDiskSaveTry(&record, TRUE);
      }
      gboolean sealed = FALSE;
      if (forTheReboot && HallixDiskStoreHoldsOnlyRecorded(&record)) {
         sealed = HallixDiskSealStore();
         result = result && sealed;
      }
      if (!sealed && !sealBroken && !HallixDiskBreakSeal(fn)) {
         /* A sealed store this save could not bring up to date must not outlive it, nor what it stored. */
         for (guint i = 0; i < record.stored.entries->len; i++) {
            HallixDiskNameUnsaved(&g_array_index(record.stored.entries, SavedDiskState, i));
         }
         HallixDiskDeleteOnlineDisksKey();
         result = FALSE;
      }
      g_array_free(record.shared, TRUE);
      HallixDiskEntrySetFree(&record.stored);
      HallixDiskEntrySetFree(&record.recorded);
      gHallixDiskStoreSaved = TRUE;
   }
   HallixLog(G_LOG_LEVEL_INFO, "%s: Finished saving disk states\n", fn);
   return result;
}

/* Orders saved entries by location: parent bus, parent address, then the disk's address. */
static gint
HallixDiskCompareLocation(gconstpointer a, gconstpointer b)
{
   const SavedDiskState *x = (const SavedDiskState *)a;
   const SavedDiskState *y = (const SavedDiskState *)b;
   if (x->parentBus != y->parentBus) {
      return x->parentBus < y->parentBus ? -1 : 1;
   }
   if (x->parentAddress != y->parentAddress) {
      return x->parentAddress < y->parentAddress ? -1 : 1;
   }
   if (x->address != y->address) {
      return x->address < y->address ? -1 : 1;
   }
   return 0;
}

/*
 * The entry remembered for a disk at `location`: the first in the store's order that matches
 * all three fields. The list is sorted by location with a stable sort, so that entry is the
 * lowest match, found by halving instead of a walk of the list for every disk.
 */
static gint
HallixDiskFindSaved(GArray *list, const DiskLocation *location)
{
   SavedDiskState wanted;
   memset(&wanted, 0, sizeof wanted);
   wanted.address = location->address;
   wanted.parentBus = location->parentBus;
   wanted.parentAddress = location->parentAddress;
   guint low = 0;
   guint high = list->len;
   while (low < high) {
      guint middle = low + (high - low) / 2;
      if (HallixDiskCompareLocation(&g_array_index(list, SavedDiskState, middle), &wanted) < 0) {
         low = middle + 1;
      } else {
         high = middle;
      }
   }
   if (low < list->len && HallixDiskCompareLocation(&g_array_index(list, SavedDiskState, low), &wanted) == 0) {
      return (gint)low;
   }
   return -1;
}

/*
 * The restore's first reads of a disk: its identity, and for a SAS disk its location. The
 * disks that cannot be told apart are warned of under `fn`; HALLIX_DISK_SAS means located.
 */
static HallixDiskIdentity
HallixDiskLocateForRestore(const char *fn, const MI_Instance *disk, const MI_Char **path, uint16_t *busType,
                           DiskLocation *location)
{
   HallixDiskIdentity identity = HallixDiskReadIdentity(disk, path, busType);
   if (identity == HALLIX_DISK_UNREADABLE) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Error reading disk fields.\n", fn);
   } else if (identity == HALLIX_DISK_SAS && !HallixDiskGetDiskLocation(*path, location)) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Error getting disk location for %S\n", fn, *path);
      identity = HALLIX_DISK_UNREADABLE;
   }
   return identity;
}

uint8_t
HallixDiskRestoreDisk(MI_Application *application, MI_Session *session, MI_Instance *disk, void *userData)
{
   static const char fn[] = "HallixDiskRestoreDisk";
   HallixDiskRestoreWalk *walk = (HallixDiskRestoreWalk *)userData;
   const MI_Char *path = NULL;
   uint16_t busType = 0;
   DiskLocation location;

   HallixDiskIdentity identity = HallixDiskLocateForRestore(fn, disk, &path, &busType, &location);
   if (identity == HALLIX_DISK_NOT_SAS) {
      HallixLogW(G_LOG_LEVEL_DEBUG, "%s: Skipping non-SAS disk %S, busType=%u\n", fn,
                 path != NULL ? path : MI_T("(unknown)"), (unsigned)busType);
      return TRUE;
   }
   if (identity == HALLIX_DISK_UNREADABLE) {
      walk->unidentified = TRUE;
      return TRUE;
   }
   gint index = HallixDiskFindSaved(walk->saved, &location);
   if (index < 0) {
      HallixLogW(G_LOG_LEVEL_DEBUG, "%s: Disk not found in saved list, path=%S %x:%x:%x\n", fn, path,
                 location.parentBus, location.parentAddress, location.address);
      return TRUE;
   }
   const SavedDiskState *entry = &g_array_index(walk->saved, SavedDiskState, index);
   guint8 *outcome = &g_array_index(walk->outcomes, guint8, index);
   if (*outcome != HALLIX_DISK_ENTRY_UNSEEN) {
      return TRUE;   /* handled by an earlier walk of this restore */
   }
   if (walk->located != NULL && !HallixDiskLocatedAlone(walk->located, &location, path)) {
      /*
       * The locating walk did not see this disk alone there: the entry may be another's. It
       * stays for a later restore, and no disk met after this one takes it in this walk.
       */
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Disk %S was not located alone at %x:%x:%x before, leaving it as it is\n",
                 fn, path, location.parentBus, location.parentAddress, location.address);
      *outcome = HALLIX_DISK_ENTRY_UNREAD;
      return TRUE;
   }

   uint8_t success = TRUE;
   uint8_t isOffline = HallixDiskMiGetBoolean(disk, MI_T("IsOffline"), &success);
   uint8_t isReadOnly = HallixDiskMiGetBoolean(disk, MI_T("IsReadOnly"), &success);
   uint16_t offlineReason = HallixDiskMiGetUint16(disk, MI_T("OfflineReason"), &success);
   if (!success) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Error reading disk state for %S\n", fn, path);
      *outcome = HALLIX_DISK_ENTRY_UNREAD;
      return TRUE;
   }
   *outcome = HALLIX_DISK_ENTRY_DONE;

   /*
    * The SAN policy leaves a disk offline and read-only, for the reason "Policy". Offline for
    * another reason, or offline and writable, the disk is not as the driver change left it:
    * someone or something took it offline since, and it is not brought online.
    */
   gboolean policyOffline = isOffline && isReadOnly &&
                            (offlineReason == HALLIX_DISK_OFFLINE_REASON_POLICY || offlineReason == 0);
   /*
    * An entry nothing vouches for may only take a disk offline or make it read-only. A disk it
    * leaves as the SAN policy does is named too: what it was before the policy is not known.
    */
   gboolean unsealed = walk->unsealed || HallixDiskFindLocation(walk->unsealedKept, &location);
   if (unsealed && ((!entry->readOnly && isReadOnly) || (!entry->offline && isOffline) || policyOffline)) {
      HallixLogW(G_LOG_LEVEL_WARNING,
                 "%s: Leaving disk %S (%x:%x:%x) offline=%d readOnly=%d: its saved state was not confirmed at shutdown\n",
                 fn, path, location.parentBus, location.parentAddress, location.address, isOffline, isReadOnly);
   }
   if (!unsealed && !entry->offline && isOffline && !policyOffline) {
      HallixLogW(G_LOG_LEVEL_WARNING,
                 "%s: Leaving disk %S (%x:%x:%x) offline: it is offline%s, not as the SAN policy leaves it\n", fn, path,
                 location.parentBus, location.parentAddress, location.address,
                 isReadOnly ? " for another reason" : " and writable");
      unsealed = TRUE;
   }
   /*
    * Writable, the disk was changed since the driver change made it read-only: its entry does
    * not make it read-only again over that change.
    */
   gboolean keepWritable = entry->readOnly && !isReadOnly && isOffline;
   if (keepWritable) {
      HallixLogW(G_LOG_LEVEL_WARNING,
                 "%s: Leaving disk %S (%x:%x:%x) writable: it is offline and writable, not as the SAN policy leaves it\n",
                 fn, path, location.parentBus, location.parentAddress, location.address);
   } else if (entry->readOnly && !isReadOnly) {
      /* Online and writable: made read-only as saved, named, since someone may have changed it. */
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Making disk %S (%x:%x:%x) read-only as saved: it is online and writable\n",
                 fn, path, location.parentBus, location.parentAddress, location.address);
   }

   /* Read-only first: a disk must not come online writable when it was remembered read-only. */
   uint8_t attributesRefusedOffline = FALSE;
   uint32_t attributes = 0;
   /* Read-only and online, the disk was brought online since: it is not made writable. */
   gboolean keepReadOnly = !entry->readOnly && isReadOnly && !isOffline;
   if (keepReadOnly) {
      HallixLogW(G_LOG_LEVEL_WARNING,
                 "%s: Leaving disk %S (%x:%x:%x) read-only: it is online, not as the SAN policy leaves it\n", fn, path,
                 location.parentBus, location.parentAddress, location.address);
   }
   if (isReadOnly != entry->readOnly && (entry->readOnly || !unsealed) && !keepWritable && !keepReadOnly) {
      attributes = HallixDiskSetAttributes(application, session, disk, entry->readOnly);
      attributesRefusedOffline = isOffline && attributes == HALLIX_DISK_RETURN_OFFLINE;
   }
   uint32_t online = 0;
   if (entry->offline != isOffline) {
      if (!entry->offline && !unsealed) {
         online = HallixDiskOnlineOrOfflineDisk(session, disk, MI_T("Online"));
         if (online == 0 && attributesRefusedOffline) {
            /* Where attributes need an online disk, they follow at once. */
            HallixLogW(G_LOG_LEVEL_INFO, "%s: Setting readOnly=%d after Online for %S: the disk was offline\n", fn,
                       entry->readOnly, path);
            attributes = HallixDiskSetAttributes(application, session, disk, entry->readOnly);
         }
      } else if (entry->offline && offlineReason == HALLIX_DISK_OFFLINE_REASON_POLICY) {
         online = HallixDiskOnlineOrOfflineDisk(session, disk, MI_T("Offline"));
      }
   }
   if (attributes != 0 || online != 0) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Disk %S (%x:%x:%x) could not be given its saved state offline=%d readOnly=%d\n",
                 fn, path, location.parentBus, location.parentAddress, location.address, entry->offline,
                 entry->readOnly);
   }
   return TRUE;
}

/*
 * The entries not applied that stay for later: those whose disk could not be read, and every
 * entry no disk claimed when a disk could not be located (it may be that one's) or when
 * `keepUnseen` (a walk that did not see every disk, or a wait for them).
 */
static GArray *
HallixDiskEntriesToKeep(const HallixDiskRestoreWalk *walk, gboolean keepUnseen)
{
   GArray *kept = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   for (guint i = 0; i < walk->saved->len; i++) {
      guint8 outcome = g_array_index(walk->outcomes, guint8, i);
      if (outcome == HALLIX_DISK_ENTRY_UNREAD ||
          (outcome == HALLIX_DISK_ENTRY_UNSEEN && (walk->unidentified || keepUnseen))) {
         g_array_append_vals(kept, &g_array_index(walk->saved, SavedDiskState, i), 1);
      }
   }
   return kept;
}

uint8_t
HallixDiskLocateDisk(MI_Application *application, MI_Session *session, MI_Instance *disk, void *userData)
{
   HallixDiskLocatedSet *set = (HallixDiskLocatedSet *)userData;
   const MI_Char *path = NULL;
   uint16_t busType = 0;
   DiskLocation location;

   HallixDiskIdentity identity = HallixDiskLocateForRestore("HallixDiskLocateDisk", disk, &path, &busType, &location);
   if (identity == HALLIX_DISK_UNREADABLE) {
      set->unidentified = TRUE;
   } else if (identity == HALLIX_DISK_SAS) {
      HallixDiskNoteLocated(set, &location, path);
   }
   return TRUE;
}

/*
 * Walks the disks for the entries of `walk`; false when a walk could not see every disk. A
 * first walk locates every SAS disk, so that no entry is applied to a disk that shares its
 * location with another: those entries are dropped, and the disks left as they are. When a
 * disk cannot be located, any location may be another disk's too, and nothing is applied. The
 * second walk applies an entry only to the disk the first one found alone at its location.
 */
static uint8_t
HallixDiskRestoreWalkOnce(HallixDiskRestoreWalk *walk)
{
   static const char fn[] = "HallixDiskRestoreDiskStates";
   uint8_t endedAtFailedPull = FALSE;
   HallixDiskLocatedSet located;
   HallixDiskLocatedInit(&located);
   uint8_t sawEveryDisk = HallixDiskIterateChecked(HallixDiskLocateDisk, &located, &endedAtFailedPull) &&
                          !endedAtFailedPull;
   if (sawEveryDisk && located.unidentified) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Not every disk could be located, restoring none of them now\n", fn);
      walk->unidentified = TRUE;
   } else if (sawEveryDisk) {
      GArray *shared = HallixDiskFindShared(&located, fn, "restoring neither");
      for (guint i = 0; i < shared->len; i++) {
         const SavedDiskState *at = &g_array_index(shared, SavedDiskState, i);
         DiskLocation location = { at->address, at->parentBus, at->parentAddress };
         gint index = HallixDiskFindSaved(walk->saved, &location);
         /* An entry applied when its disk was alone there stays applied. */
         if (index >= 0 && g_array_index(walk->outcomes, guint8, index) != HALLIX_DISK_ENTRY_DONE) {
            g_array_index(walk->outcomes, guint8, index) = HALLIX_DISK_ENTRY_SHARED;
         }
      }
      g_array_free(shared, TRUE);
      walk->located = &located;
      sawEveryDisk = HallixDiskIterateChecked(HallixDiskRestoreDisk, walk, &endedAtFailedPull) && !endedAtFailedPull;
      walk->located = NULL;
   }
   HallixDiskLocatedClear(&located);
   return sawEveryDisk;
}

/* The entries of `walk` that no walk has met yet. */
static guint
HallixDiskCountUnseen(const HallixDiskRestoreWalk *walk)
{
   guint unseen = 0;
   for (guint i = 0; i < walk->outcomes->len; i++) {
      unseen += g_array_index(walk->outcomes, guint8, i) == HALLIX_DISK_ENTRY_UNSEEN ? 1 : 0;
   }
   return unseen;
}

/* The wait for late disks no longer holds back the passes of the main thread. */
static void
HallixDiskLetPassesGo(void)
{
   std::lock_guard<std::mutex> guard(gHallixDiskTaskLock);
   if (gHallixDiskTaskState == HALLIX_DISK_TASK_RUNNING) {
      gHallixDiskTaskState = HALLIX_DISK_TASK_WAITING;
      gHallixDiskTaskDone.notify_all();
   }
}

/*
 * Opens the wait: false when the host is shutting down already. *wake is the event that the
 * shutdown sets, or NULL when none can be had (the rounds then sleep).
 */
static uint8_t
HallixDiskOpenWait(HANDLE *wake)
{
   std::lock_guard<std::mutex> guard(gHallixDiskTaskLock);
   *wake = NULL;
   if (gHallixDiskStopping) {
      return FALSE;
   }
   *wake = CreateEventW(NULL, TRUE, FALSE, NULL);
   gHallixDiskWaitEvent = *wake;
   return TRUE;
}

static void
HallixDiskCloseWait(HANDLE wake)
{
   std::lock_guard<std::mutex> guard(gHallixDiskTaskLock);
   gHallixDiskWaitEvent = NULL;
   if (wake != NULL) {
      CloseHandle(wake);
   }
}

/*
 * Lets `ms` pass without the pass lock, so that no pass of the main thread waits for the wait;
 * false when the host is shutting down.
 */
static uint8_t
HallixDiskSleepRound(HANDLE wake, DWORD ms, std::unique_lock<std::mutex> &pass)
{
   pass.unlock();
   DWORD waited = wake != NULL ? WaitForSingleObject(wake, ms) : WAIT_FAILED;
   if (waited == WAIT_FAILED) {
      Sleep(ms);
   }
   pass.lock();
   std::lock_guard<std::mutex> guard(gHallixDiskTaskLock);
   return !gHallixDiskStopping;
}

/*
 * Between rounds a save may have given up an entry the restore kept (its location claimed by
 * two disks): such an entry is not applied any more. Under the pass lock.
 */
static void
HallixDiskSettleUnkept(HallixDiskRestoreWalk *walk)
{
   for (guint i = 0; i < walk->saved->len; i++) {
      const SavedDiskState *entry = &g_array_index(walk->saved, SavedDiskState, i);
      DiskLocation location = { entry->address, entry->parentBus, entry->parentAddress };
      guint8 *outcome = &g_array_index(walk->outcomes, guint8, i);
      if (*outcome == HALLIX_DISK_ENTRY_UNSEEN && !HallixDiskFindLocation(gHallixDiskRestoreKept, &location)) {
         *outcome = HALLIX_DISK_ENTRY_SHARED;
      }
   }
}

/* Whether the entry of `walk` at the location of `entry` is one still waited for. */
static uint8_t
HallixDiskStillWaiting(const HallixDiskRestoreWalk *walk, const SavedDiskState *entry, guint8 outcome)
{
   DiskLocation location = { entry->address, entry->parentBus, entry->parentAddress };
   gint index = HallixDiskFindSaved(walk->saved, &location);
   return index >= 0 && g_array_index(walk->outcomes, guint8, index) == outcome;
}

/*
 * Entries of kept entries whose outcome is `outcome` in `walk` leave the kept ones, and with
 * `fromStore` the store as well, which keeps whatever else it holds (a save may have written it
 * during the wait). Under the pass lock.
 */
static void
HallixDiskForgetKept(const HallixDiskRestoreWalk *walk, guint8 outcome, gboolean fromStore)
{
   if (gHallixDiskRestoreKept == NULL) {
      return;
   }
   GArray *kept = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   guint gone = 0;
   for (guint i = 0; i < gHallixDiskRestoreKept->len; i++) {
      const SavedDiskState *entry = &g_array_index(gHallixDiskRestoreKept, SavedDiskState, i);
      if (HallixDiskStillWaiting(walk, entry, outcome)) {
         gone++;
      } else {
         g_array_append_vals(kept, entry, 1);
      }
   }
   if (gone > 0) {
      GArray *stored = NULL;
      if (fromStore && HallixDiskReadOnlineDisksKey(&stored) == ERROR_SUCCESS) {
         GArray *stays = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
         for (guint i = 0; i < stored->len; i++) {
            const SavedDiskState *entry = &g_array_index(stored, SavedDiskState, i);
            DiskLocation location = { entry->address, entry->parentBus, entry->parentAddress };
            if (HallixDiskFindLocation(kept, &location) || !HallixDiskFindLocation(gHallixDiskRestoreKept, &location) ||
                !HallixDiskStillWaiting(walk, entry, outcome)) {
               g_array_append_vals(stays, entry, 1);
            }
         }
         /* The seal comes off before the removal and back over what stays once it succeeded. */
         gboolean sealed = HallixDiskStoreSealed();
         if (HallixDiskBreakSeal("HallixDiskRestoreDiskStates") && HallixDiskKeepOnlyOnlineDisks(stays) && sealed &&
             stays->len > 0) {
            HallixDiskSealStore();
         }
         g_array_free(stays, TRUE);
         g_array_free(stored, TRUE);
      }
      HallixDiskSetRestoreKept(kept);
   }
   g_array_free(kept, TRUE);
}

/*
 * Waits for the remembered disks that no walk has met yet, walking again every few seconds
 * for a bounded time; each walk applies only the entries still unseen. The entries waited for
 * are kept ones meanwhile, so a save spares them, and the pass lock is held only for a round's
 * walks: a pass of the main thread goes on during the wait, and the host's shutdown ends it.
 * An entry applied leaves the store; one whose disk has not appeared at the end stays in the
 * store for a later load, but is no longer spared by a save. Off the pool (`mayWait` false)
 * there is no wait, and the entries stay kept for the load.
 */
static void
HallixDiskWaitForMissingDisks(HallixDiskRestoreWalk *walk, std::unique_lock<std::mutex> &pass, gboolean mayWait)
{
   static const char fn[] = "HallixDiskRestoreDiskStates";
   HallixDiskLetPassesGo();
   guint missing = HallixDiskCountUnseen(walk);
   if (missing == 0) {
      return;
   }
   HANDLE wake = NULL;
   uint8_t opened = mayWait && HallixDiskOpenWait(&wake);
   uint8_t waiting = opened;
   if (waiting) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: Waiting up to %u seconds for %u saved disks to appear\n", fn,
                HALLIX_DISK_ARRIVAL_LIMIT_MS / 1000, missing);
   }
   uint8_t sawAll = !walk->unidentified;
   gHallixDiskStoreSaved = FALSE;
   ULONGLONG deadline = GetTickCount64() + HALLIX_DISK_ARRIVAL_LIMIT_MS;
   while (waiting && missing > 0) {
      ULONGLONG now = GetTickCount64();
      if (now >= deadline) {
         break;
      }
      DWORD round = deadline - now < HALLIX_DISK_ARRIVAL_POLL_MS ? (DWORD)(deadline - now)
                                                                : HALLIX_DISK_ARRIVAL_POLL_MS;
      waiting = HallixDiskSleepRound(wake, round, pass);
      if (!waiting) {
         break;
      }
      HallixDiskSettleUnkept(walk);
      walk->unidentified = FALSE;
      sawAll = HallixDiskRestoreWalkOnce(walk) && !walk->unidentified;
      /*
       * An entry applied leaves the store, unless a save wrote the store meanwhile: the entry
       * then stands for the disk as the save would have recorded it, had it been there.
       */
      HallixDiskForgetKept(walk, HALLIX_DISK_ENTRY_DONE, !gHallixDiskStoreSaved);
      HallixDiskForgetKept(walk, HALLIX_DISK_ENTRY_SHARED, TRUE);
      missing = HallixDiskCountUnseen(walk);
   }
   if (opened) {
      HallixDiskCloseWait(wake);
   }
   for (guint i = 0; missing > 0 && i < walk->saved->len; i++) {
      const SavedDiskState *entry = &g_array_index(walk->saved, SavedDiskState, i);
      if (g_array_index(walk->outcomes, guint8, i) != HALLIX_DISK_ENTRY_UNSEEN) {
         continue;
      }
      if (!mayWait) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Disk %x:%x:%x has not appeared, keeping its saved state\n", fn,
                   entry->parentBus, entry->parentAddress, entry->address);
      } else if (sawAll) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Disk %x:%x:%x did not appear, keeping its saved state for a later load\n",
                   fn, entry->parentBus, entry->parentAddress, entry->address);
      } else {
         HallixLog(G_LOG_LEVEL_WARNING,
                   "%s: Disk %x:%x:%x could not be restored, not every disk could be seen, keeping its saved state\n",
                   fn, entry->parentBus, entry->parentAddress, entry->address);
      }
   }
   if (mayWait && sawAll && missing > 0) {
      /* What a disk not there keeps is for a later load: a save that records the machine drops it. */
      HallixDiskForgetKept(walk, HALLIX_DISK_ENTRY_UNSEEN, FALSE);
   }
}

/* The restore pass itself, under the pass lock (but for the rounds of a wait for late disks). */
static void
HallixDiskRestorePass(gboolean eraseStore, gboolean waitForDisks, gboolean mayWait)
{
   static const char fn[] = "HallixDiskRestoreDiskStates";

   HallixLog(G_LOG_LEVEL_DEBUG, "%s: Entering\n", fn);
   std::unique_lock<std::mutex> pass(gHallixDiskPassLock);
   GArray *list = NULL;
   DWORD rc = HallixDiskReadOnlineDisksKey(&list);
   if (rc != ERROR_SUCCESS) {
      gHallixDiskStoreUnread = waitForDisks && rc != ERROR_FILE_NOT_FOUND;
      return;
   }
   HallixDiskRestoreWalk walk;
   walk.saved = list;
   walk.outcomes = g_array_new(FALSE, TRUE, sizeof(guint8));
   g_array_set_size(walk.outcomes, list->len);
   walk.unidentified = FALSE;
   walk.located = NULL;
   walk.unsealed = FALSE;
   walk.unsealedKept = gHallixDiskKeptUnsealed ? gHallixDiskRestoreKept : NULL;
   if (eraseStore) {
      /* Applied once: from here on the store is not the disks at shutdown. */
      walk.unsealed = !HallixDiskStoreSealed();
      if (!HallixDiskBreakSeal(fn)) {
         walk.unsealed = TRUE;
      }
      if (walk.unsealed && list->len > 0) {
         HallixLog(G_LOG_LEVEL_WARNING,
                   "%s: The saved disk states were not confirmed at shutdown, no disk is brought online or made writable\n",
                   fn);
      }
   }
   uint8_t sawEveryDisk = TRUE;
   if (list->len > 0) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: Checking %d disks to bring online\n", fn, (int)list->len);
      /* g_array_sort is stable: of two entries for one location the earlier still wins. */
      g_array_sort(list, HallixDiskCompareLocation);
      sawEveryDisk = HallixDiskRestoreWalkOnce(&walk);
   } else {
      HallixLog(G_LOG_LEVEL_INFO, "%s: No disks to bring online\n", fn);
   }
   if (eraseStore) {
      if (!sawEveryDisk) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Not every disk could be seen, keeping the saved disk states\n", fn);
         for (guint i = 0; i < list->len; i++) {
            const SavedDiskState *entry = &g_array_index(list, SavedDiskState, i);
            if (g_array_index(walk.outcomes, guint8, i) == HALLIX_DISK_ENTRY_UNSEEN) {
               HallixLog(G_LOG_LEVEL_WARNING, "%s: Disk %x:%x:%x was not reached, keeping its saved state\n", fn,
                         entry->parentBus, entry->parentAddress, entry->address);
            }
         }
      }
      /* What this restore applied goes: applied once, never again. */
      GArray *kept = HallixDiskEntriesToKeep(&walk, !sawEveryDisk || waitForDisks);
      gboolean pruned = HallixDiskKeepOnlyOnlineDisks(kept);
      /* Entries that wait for their disk stay vouched for once nothing applied is left. */
      if (!walk.unsealed && (!pruned || (kept->len > 0 && !HallixDiskSealStore()))) {
         walk.unsealed = TRUE;
      }
      if (waitForDisks) {
         HallixDiskSetRestoreKept(kept);
         gHallixDiskKeptUnsealed = walk.unsealed;
      }
      g_array_free(kept, TRUE);
      if (waitForDisks && sawEveryDisk) {
         HallixDiskWaitForMissingDisks(&walk, pass, mayWait);
      }
   } else if (gHallixDiskRestoreKept != NULL) {
      /* The request's restore applied some kept entries: those are no longer waiting. */
      GArray *waiting = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
      for (guint i = 0; i < gHallixDiskRestoreKept->len; i++) {
         const SavedDiskState *entry = &g_array_index(gHallixDiskRestoreKept, SavedDiskState, i);
         DiskLocation location = { entry->address, entry->parentBus, entry->parentAddress };
         gint index = HallixDiskFindSaved(list, &location);
         if (index < 0 || g_array_index(walk.outcomes, guint8, index) != HALLIX_DISK_ENTRY_DONE) {
            g_array_append_vals(waiting, entry, 1);
         }
      }
      uint8_t unsealed = gHallixDiskKeptUnsealed;
      HallixDiskSetRestoreKept(waiting);
      gHallixDiskKeptUnsealed = unsealed;
      g_array_free(waiting, TRUE);
   }
   g_array_free(walk.outcomes, TRUE);
   g_array_free(list, TRUE);
}

void
HallixDiskForgetUnneededStore(void)
{
   static const char fn[] = "HallixDiskForgetUnneededStore";
   if (HallixDiskQueryRebootPending() != ERROR_FILE_NOT_FOUND) {
      return;
   }
   std::lock_guard<std::mutex> pass(gHallixDiskPassLock);
   if (gHallixDiskStoreUnread) {
      return;   /* the states of an earlier driver change, not applied yet */
   }
   HallixLog(G_LOG_LEVEL_INFO, "%s: No driver change waits for the saved disk states, erasing them\n", fn);
   gHallixDiskStoreSaved = FALSE;
   if (gHallixDiskRestoreKept != NULL) {
      /* Left with only the entries that wait for their disk, as the load-time restore left it. */
      if (HallixDiskKeepOnlyOnlineDisks(gHallixDiskRestoreKept) && !gHallixDiskKeptUnsealed) {
         HallixDiskSealStore();
      }
   } else {
      HallixDiskDeleteOnlineDisksKey();
   }
}

void
HallixDiskRestoreDiskStates(HostContext *ctx, gpointer data)
{
   HallixDiskLetLoadTimeRestoreGoFirst("HallixDiskRestoreDiskStates");
   HallixDiskRestorePass(TRUE, FALSE, FALSE);
}

void
HallixDiskRestoreDiskStatesKeepStore(void)
{
   HallixDiskLetLoadTimeRestoreGoFirst("HallixDiskRestoreDiskStates");
   HallixDiskRestorePass(FALSE, FALSE, FALSE);
}
