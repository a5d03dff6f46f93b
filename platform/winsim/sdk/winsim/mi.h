/*
 * winsim/mi.h --
 *
 *    The management interface of the simulated machine: the MI_ types, constants and calls
 *    under their Windows names. Objects carry function tables; every call on an object goes
 *    through an inline wrapper that makes the call only when the object and its table are
 *    present, and otherwise answers as an empty object does (4, MI_RESULT_INVALID_PARAMETER).
 */

#ifndef WINSIM_MI_H
#define WINSIM_MI_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "winsim/win32.h"

typedef uint8_t MI_Boolean;
typedef uint8_t MI_Uint8;
typedef int8_t MI_Sint8;
typedef uint16_t MI_Uint16;
typedef int16_t MI_Sint16;
typedef uint32_t MI_Uint32;
typedef int32_t MI_Sint32;
typedef uint64_t MI_Uint64;
typedef int64_t MI_Sint64;
typedef float MI_Real32;
typedef double MI_Real64;
typedef char16_t MI_Char16;
typedef char16_t MI_Char;

#ifndef MI_T
#define MI_T(s) u##s
#endif
/* The calling convention of the tables' entries (one convention on x86-64 Windows). */
#define MI_CALL
#define MI_TRUE ((MI_Boolean)1)
#define MI_FALSE ((MI_Boolean)0)

/* The numbers jump from 17 to 20, so an array of result names indexed by value needs entries for
   18 and 19. */
typedef enum _MI_Result {
   MI_RESULT_OK = 0,
   MI_RESULT_FAILED = 1,
   MI_RESULT_ACCESS_DENIED = 2,
   MI_RESULT_INVALID_NAMESPACE = 3,
   MI_RESULT_INVALID_PARAMETER = 4,
   MI_RESULT_INVALID_CLASS = 5,
   MI_RESULT_NOT_FOUND = 6,
   MI_RESULT_NOT_SUPPORTED = 7,
   MI_RESULT_CLASS_HAS_CHILDREN = 8,
   MI_RESULT_CLASS_HAS_INSTANCES = 9,
   MI_RESULT_INVALID_SUPERCLASS = 10,
   MI_RESULT_ALREADY_EXISTS = 11,
   MI_RESULT_NO_SUCH_PROPERTY = 12,
   MI_RESULT_TYPE_MISMATCH = 13,
   MI_RESULT_QUERY_LANGUAGE_NOT_SUPPORTED = 14,
   MI_RESULT_INVALID_QUERY = 15,
   MI_RESULT_METHOD_NOT_AVAILABLE = 16,
   MI_RESULT_METHOD_NOT_FOUND = 17,
   MI_RESULT_NAMESPACE_NOT_EMPTY = 20,
   MI_RESULT_INVALID_ENUMERATION_CONTEXT = 21,
   MI_RESULT_INVALID_OPERATION_TIMEOUT = 22,
   MI_RESULT_PULL_HAS_BEEN_ABANDONED = 23,
   MI_RESULT_PULL_CANNOT_BE_ABANDONED = 24,
   MI_RESULT_FILTERED_ENUMERATION_NOT_SUPPORTED = 25,
   MI_RESULT_CONTINUATION_ON_ERROR_NOT_SUPPORTED = 26,
   MI_RESULT_SERVER_LIMITS_EXCEEDED = 27,
   MI_RESULT_SERVER_IS_SHUTTING_DOWN = 28
} MI_Result;

typedef enum _MI_Type {
   MI_BOOLEAN = 0,
   MI_UINT8 = 1,
   MI_SINT8 = 2,
   MI_UINT16 = 3,
   MI_SINT16 = 4,
   MI_UINT32 = 5,
   MI_SINT32 = 6,
   MI_UINT64 = 7,
   MI_SINT64 = 8,
   MI_REAL32 = 9,
   MI_REAL64 = 10,
   MI_CHAR16 = 11,
   MI_DATETIME = 12,
   MI_STRING = 13,
   MI_REFERENCE = 14,
   MI_INSTANCE = 15,
   MI_BOOLEANA = 16,
   MI_UINT8A = 17,
   MI_SINT8A = 18,
   MI_UINT16A = 19,
   MI_SINT16A = 20,
   MI_UINT32A = 21,
   MI_SINT32A = 22,
   MI_UINT64A = 23,
   MI_SINT64A = 24,
   MI_REAL32A = 25,
   MI_REAL64A = 26,
   MI_CHAR16A = 27,
   MI_DATETIMEA = 28,
   MI_STRINGA = 29,
   MI_REFERENCEA = 30,
   MI_INSTANCEA = 31,
   MI_ARRAY = 16
} MI_Type;

typedef enum _MI_CancellationReason {
   MI_REASON_NONE = 0,
   MI_REASON_TIMEOUT = 1,
   MI_REASON_SHUTDOWN = 2,
   MI_REASON_SERVICESTOP = 3
} MI_CancellationReason;

typedef enum _MI_PromptType {
   MI_PROMPTTYPE_NORMAL = 0,
   MI_PROMPTTYPE_CRITICAL = 1
} MI_PromptType;

typedef enum _MI_OperationCallback_ResponseType {
   MI_OperationCallback_ResponseType_No = 0,
   MI_OperationCallback_ResponseType_Yes = 1,
   MI_OperationCallback_ResponseType_NoToAll = 2,
   MI_OperationCallback_ResponseType_YesToAll = 3
} MI_OperationCallback_ResponseType;

typedef enum _MI_SubscriptionDeliveryType {
   MI_SubscriptionDeliveryType_Pull = 1,
   MI_SubscriptionDeliveryType_Push = 2
} MI_SubscriptionDeliveryType;

/* Element flags. */
#define MI_FLAG_NULL     0x20000000
#define MI_FLAG_BORROW   0x40000000
#define MI_FLAG_ADOPT    ((MI_Uint32)0x80000000)

typedef struct _MI_ClassDecl MI_ClassDecl;
typedef struct _MI_Class MI_Class;
typedef struct _MI_Instance MI_Instance;
typedef struct _MI_InstanceFT MI_InstanceFT;
typedef struct _MI_Application MI_Application;
typedef struct _MI_ApplicationFT MI_ApplicationFT;
typedef struct _MI_Session MI_Session;
typedef struct _MI_SessionFT MI_SessionFT;
typedef struct _MI_Operation MI_Operation;
typedef struct _MI_OperationFT MI_OperationFT;
typedef struct _MI_HostedProvider MI_HostedProvider;
typedef struct _MI_Server MI_Server;
typedef struct _MI_Module MI_Module;
typedef struct _MI_Serializer MI_Serializer;
typedef struct _MI_Deserializer MI_Deserializer;
typedef struct _MI_OperationOptions MI_OperationOptions;
typedef struct _MI_DestinationOptions MI_DestinationOptions;
typedef struct _MI_SubscriptionDeliveryOptions MI_SubscriptionDeliveryOptions;
typedef struct _MI_SessionCallbacks MI_SessionCallbacks;

typedef MI_Module *(*MI_MainFunction)(MI_Server *server);

/* Dates and intervals. */
typedef struct _MI_Timestamp {
   MI_Uint32 year;
   MI_Uint32 month;
   MI_Uint32 day;
   MI_Uint32 hour;
   MI_Uint32 minute;
   MI_Uint32 second;
   MI_Uint32 microseconds;
   MI_Sint32 utc;
} MI_Timestamp;

typedef struct _MI_Interval {
   MI_Uint32 days;
   MI_Uint32 hours;
   MI_Uint32 minutes;
   MI_Uint32 seconds;
   MI_Uint32 microseconds;
   MI_Uint32 __padding1;
   MI_Uint32 __padding2;
   MI_Uint32 __padding3;
} MI_Interval;

typedef struct _MI_Datetime {
   MI_Uint32 isTimestamp;
   union {
      MI_Timestamp timestamp;
      MI_Interval interval;
   } u;
} MI_Datetime;

/* Arrays: the elements and their count. */
#define WINSIM_MI_ARRAY(name, type) \
   typedef struct _##name { \
      type *data; \
      MI_Uint32 size; \
   } name
WINSIM_MI_ARRAY(MI_BooleanA, MI_Boolean);
WINSIM_MI_ARRAY(MI_Uint8A, MI_Uint8);
WINSIM_MI_ARRAY(MI_Sint8A, MI_Sint8);
WINSIM_MI_ARRAY(MI_Uint16A, MI_Uint16);
WINSIM_MI_ARRAY(MI_Sint16A, MI_Sint16);
WINSIM_MI_ARRAY(MI_Uint32A, MI_Uint32);
WINSIM_MI_ARRAY(MI_Sint32A, MI_Sint32);
WINSIM_MI_ARRAY(MI_Uint64A, MI_Uint64);
WINSIM_MI_ARRAY(MI_Sint64A, MI_Sint64);
WINSIM_MI_ARRAY(MI_Real32A, MI_Real32);
WINSIM_MI_ARRAY(MI_Real64A, MI_Real64);
WINSIM_MI_ARRAY(MI_Char16A, MI_Char16);
WINSIM_MI_ARRAY(MI_DatetimeA, MI_Datetime);
WINSIM_MI_ARRAY(MI_StringA, MI_Char *);
WINSIM_MI_ARRAY(MI_ReferenceA, MI_Instance *);
WINSIM_MI_ARRAY(MI_InstanceA, MI_Instance *);
WINSIM_MI_ARRAY(MI_Array, void);
#undef WINSIM_MI_ARRAY

typedef union _MI_Value {
   MI_Boolean boolean;
   MI_Uint8 uint8;
   MI_Sint8 sint8;
   MI_Uint16 uint16;
   MI_Sint16 sint16;
   MI_Uint32 uint32;
   MI_Sint32 sint32;
   MI_Uint64 uint64;
   MI_Sint64 sint64;
   MI_Real32 real32;
   MI_Real64 real64;
   MI_Char16 char16;
   MI_Datetime datetime;
   MI_Char *string;
   MI_Instance *instance;
   MI_Instance *reference;
   MI_BooleanA booleana;
   MI_Uint8A uint8a;
   MI_Sint8A sint8a;
   MI_Uint16A uint16a;
   MI_Sint16A sint16a;
   MI_Uint32A uint32a;
   MI_Sint32A sint32a;
   MI_Uint64A uint64a;
   MI_Sint64A sint64a;
   MI_Real32A real32a;
   MI_Real64A real64a;
   MI_Char16A char16a;
   MI_DatetimeA datetimea;
   MI_StringA stringa;
   MI_ReferenceA referencea;
   MI_InstanceA instancea;
   MI_Array array;
} MI_Value;

/*
 * Objects and their function tables, entry for entry in the order and with the signatures of
 * Windows' mi.h: a caller built against either reaches the same entry at the same offset.
 */

struct _MI_Instance {
   const MI_InstanceFT *ft;
   const MI_ClassDecl *classDecl;
   const MI_Char *serverName;
   const MI_Char *nameSpace;
   ptrdiff_t reserved[4];
};

struct _MI_InstanceFT {
   MI_Result (MI_CALL *Clone)(const MI_Instance *self, MI_Instance **newInstance);
   MI_Result (MI_CALL *Destruct)(MI_Instance *self);
   MI_Result (MI_CALL *Delete)(MI_Instance *self);
   MI_Result (MI_CALL *IsA)(const MI_Instance *self, const MI_ClassDecl *classDecl, MI_Boolean *flag);
   MI_Result (MI_CALL *GetClassName)(const MI_Instance *self, const MI_Char **className);
   MI_Result (MI_CALL *SetNameSpace)(MI_Instance *self, const MI_Char *nameSpace);
   MI_Result (MI_CALL *GetNameSpace)(const MI_Instance *self, const MI_Char **nameSpace);
   MI_Result (MI_CALL *GetElementCount)(const MI_Instance *self, MI_Uint32 *count);
   MI_Result (MI_CALL *AddElement)(MI_Instance *self, const MI_Char *name, const MI_Value *value, MI_Type type,
                                   MI_Uint32 flags);
   MI_Result (MI_CALL *SetElement)(MI_Instance *self, const MI_Char *name, const MI_Value *value, MI_Type type,
                                   MI_Uint32 flags);
   MI_Result (MI_CALL *SetElementAt)(MI_Instance *self, MI_Uint32 index, const MI_Value *value, MI_Type type,
                                     MI_Uint32 flags);
   MI_Result (MI_CALL *GetElement)(const MI_Instance *self, const MI_Char *name, MI_Value *value, MI_Type *type,
                                   MI_Uint32 *flags, MI_Uint32 *index);
   MI_Result (MI_CALL *GetElementAt)(const MI_Instance *self, MI_Uint32 index, const MI_Char **name,
                                     MI_Value *value, MI_Type *type, MI_Uint32 *flags);
   MI_Result (MI_CALL *ClearElement)(MI_Instance *self, const MI_Char *name);
   MI_Result (MI_CALL *ClearElementAt)(MI_Instance *self, MI_Uint32 index);
   MI_Result (MI_CALL *GetServerName)(const MI_Instance *self, const MI_Char **name);
   MI_Result (MI_CALL *SetServerName)(MI_Instance *self, const MI_Char *name);
   MI_Result (MI_CALL *GetClass)(const MI_Instance *self, MI_Class **instanceClass);
};

/* The caller owns the storage. A NULL ft marks an application that is not open, and this is the
   state the wrappers test for. */
struct _MI_Application {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
   const MI_ApplicationFT *ft;
};

struct _MI_Session {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
   const MI_SessionFT *ft;
};

struct _MI_Operation {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
   const MI_OperationFT *ft;
};

struct _MI_HostedProvider {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
   const void *ft;
};

struct _MI_Serializer {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
};

struct _MI_Deserializer {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
};

struct _MI_OperationOptions {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
   const void *ft;
};

struct _MI_DestinationOptions {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
   const void *ft;
};

struct _MI_SubscriptionDeliveryOptions {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
   const void *ft;
};

typedef void (MI_CALL *MI_OperationCallback_PromptUser)(
   MI_Operation *operation, void *callbackContext, const MI_Char *message, MI_PromptType promptType,
   MI_Result (MI_CALL *promptUserResult)(MI_Operation *operation, MI_OperationCallback_ResponseType response));
typedef void (MI_CALL *MI_OperationCallback_WriteError)(
   MI_Operation *operation, void *callbackContext, MI_Instance *instance,
   MI_Result (MI_CALL *writeErrorResult)(MI_Operation *operation, MI_OperationCallback_ResponseType response));
typedef void (MI_CALL *MI_OperationCallback_WriteMessage)(MI_Operation *operation, void *callbackContext,
                                                          MI_Uint32 channel, const MI_Char *message);
typedef void (MI_CALL *MI_OperationCallback_WriteProgress)(
   MI_Operation *operation, void *callbackContext, const MI_Char *activity, const MI_Char *currentOperation,
   const MI_Char *statusDescription, MI_Uint32 percentageComplete, MI_Uint32 secondsRemaining);
typedef void (MI_CALL *MI_OperationCallback_Instance)(
   MI_Operation *operation, void *callbackContext, const MI_Instance *instance, MI_Boolean moreResults,
   MI_Result resultCode, const MI_Char *errorString, const MI_Instance *errorDetails,
   MI_Result (MI_CALL *resultAcknowledgement)(MI_Operation *operation));
typedef void (MI_CALL *MI_OperationCallback_Indication)(
   MI_Operation *operation, void *callbackContext, const MI_Instance *instance, const MI_Char *bookmark,
   const MI_Char *machineID, MI_Boolean moreResults, MI_Result resultCode, const MI_Char *errorString,
   const MI_Instance *errorDetails, MI_Result (MI_CALL *resultAcknowledgement)(MI_Operation *operation));
typedef void (MI_CALL *MI_OperationCallback_Class)(
   MI_Operation *operation, void *callbackContext, const MI_Class *classResult, MI_Boolean moreResults,
   MI_Result resultCode, const MI_Char *errorString, const MI_Instance *errorDetails,
   MI_Result (MI_CALL *resultAcknowledgement)(MI_Operation *operation));
typedef void (MI_CALL *MI_OperationCallback_StreamedParameter)(
   MI_Operation *operation, void *callbackContext, const MI_Char *parameterName, MI_Type resultType,
   const MI_Value *result, MI_Result (MI_CALL *resultAcknowledgement)(MI_Operation *operation));

typedef struct _MI_OperationCallbacks {
   void *callbackContext;
   MI_OperationCallback_PromptUser promptUser;
   MI_OperationCallback_WriteError writeError;
   MI_OperationCallback_WriteMessage writeMessage;
   MI_OperationCallback_WriteProgress writeProgress;
   MI_OperationCallback_Instance instanceResult;
   MI_OperationCallback_Indication indicationResult;
   MI_OperationCallback_Class classResult;
   MI_OperationCallback_StreamedParameter streamedParameterResult;
} MI_OperationCallbacks;

struct _MI_ApplicationFT {
   MI_Result (MI_CALL *Close)(MI_Application *application);
   MI_Result (MI_CALL *NewSession)(MI_Application *application, const MI_Char *protocol,
                                   const MI_Char *destination, MI_DestinationOptions *options,
                                   MI_SessionCallbacks *callbacks, MI_Instance **extendedError,
                                   MI_Session *session);
   MI_Result (MI_CALL *NewHostedProvider)(MI_Application *application, const MI_Char *namespaceName,
                                          const MI_Char *providerName, MI_MainFunction mi_Main,
                                          MI_Instance **extendedError, MI_HostedProvider *provider);
   MI_Result (MI_CALL *NewInstance)(MI_Application *application, const MI_Char *className,
                                    const MI_ClassDecl *classRTTI, MI_Instance **instance);
   MI_Result (MI_CALL *NewDestinationOptions)(MI_Application *application, MI_DestinationOptions *options);
   MI_Result (MI_CALL *NewOperationOptions)(MI_Application *application, MI_Boolean customOptionsMustUnderstand,
                                            MI_OperationOptions *options);
   MI_Result (MI_CALL *NewSubscriptionDeliveryOptions)(MI_Application *application,
                                                       MI_SubscriptionDeliveryType deliveryType,
                                                       MI_SubscriptionDeliveryOptions *deliveryOptions);
   MI_Result (MI_CALL *NewSerializer)(MI_Application *application, MI_Uint32 flags, MI_Char *format,
                                      MI_Serializer *serializer);
   MI_Result (MI_CALL *NewDeserializer)(MI_Application *application, MI_Uint32 flags, MI_Char *format,
                                        MI_Deserializer *deserializer);
   MI_Result (MI_CALL *NewInstanceFromClass)(MI_Application *application, const MI_Char *className,
                                             const MI_Class *classObject, MI_Instance **instance);
   MI_Result (MI_CALL *NewClass)(MI_Application *application, const MI_ClassDecl *classDecl,
                                 const MI_Char *namespaceName, const MI_Char *serverName, MI_Class **classObject);
};

struct _MI_SessionFT {
   MI_Result (MI_CALL *Close)(MI_Session *session, void *completionContext,
                              void (MI_CALL *completionCallback)(void *completionContext));
   MI_Result (MI_CALL *GetApplication)(MI_Session *session, MI_Application *application);
   void (MI_CALL *GetInstance)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                               const MI_Char *namespaceName, const MI_Instance *inboundInstance,
                               MI_OperationCallbacks *callbacks, MI_Operation *operation);
   void (MI_CALL *ModifyInstance)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                                  const MI_Char *namespaceName, const MI_Instance *inboundInstance,
                                  MI_OperationCallbacks *callbacks, MI_Operation *operation);
   void (MI_CALL *CreateInstance)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                                  const MI_Char *namespaceName, const MI_Instance *inboundInstance,
                                  MI_OperationCallbacks *callbacks, MI_Operation *operation);
   void (MI_CALL *DeleteInstance)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                                  const MI_Char *namespaceName, const MI_Instance *inboundInstance,
                                  MI_OperationCallbacks *callbacks, MI_Operation *operation);
   void (MI_CALL *Invoke)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                          const MI_Char *namespaceName, const MI_Char *className, const MI_Char *methodName,
                          const MI_Instance *inboundInstance, const MI_Instance *inboundProperties,
                          MI_OperationCallbacks *callbacks, MI_Operation *operation);
   void (MI_CALL *EnumerateInstances)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                                      const MI_Char *namespaceName, const MI_Char *className,
                                      MI_Boolean keysOnly, MI_OperationCallbacks *callbacks,
                                      MI_Operation *operation);
   void (MI_CALL *QueryInstances)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                                  const MI_Char *namespaceName, const MI_Char *queryDialect,
                                  const MI_Char *queryExpression, MI_OperationCallbacks *callbacks,
                                  MI_Operation *operation);
   void (MI_CALL *AssociatorInstances)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                                       const MI_Char *namespaceName, const MI_Instance *instanceKeys,
                                       const MI_Char *assocClass, const MI_Char *resultClass,
                                       const MI_Char *role, const MI_Char *resultRole, MI_Boolean keysOnly,
                                       MI_OperationCallbacks *callbacks, MI_Operation *operation);
   void (MI_CALL *ReferenceInstances)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                                      const MI_Char *namespaceName, const MI_Instance *instanceKeys,
                                      const MI_Char *resultClass, const MI_Char *role, MI_Boolean keysOnly,
                                      MI_OperationCallbacks *callbacks, MI_Operation *operation);
   void (MI_CALL *Subscribe)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                             const MI_Char *namespaceName, const MI_Char *queryDialect,
                             const MI_Char *queryExpression, const MI_SubscriptionDeliveryOptions *deliverOptions,
                             MI_OperationCallbacks *callbacks, MI_Operation *operation);
   void (MI_CALL *GetClass)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                            const MI_Char *namespaceName, const MI_Char *className,
                            MI_OperationCallbacks *callbacks, MI_Operation *operation);
   void (MI_CALL *EnumerateClasses)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                                    const MI_Char *namespaceName, const MI_Char *className,
                                    MI_Boolean classNamesOnly, MI_OperationCallbacks *callbacks,
                                    MI_Operation *operation);
   void (MI_CALL *TestConnection)(MI_Session *session, MI_Uint32 flags, MI_OperationCallbacks *callbacks,
                                  MI_Operation *operation);
};

struct _MI_OperationFT {
   MI_Result (MI_CALL *Close)(MI_Operation *operation);
   MI_Result (MI_CALL *Cancel)(MI_Operation *operation, MI_CancellationReason reason);
   MI_Result (MI_CALL *GetSession)(MI_Operation *operation, MI_Session *session);
   MI_Result (MI_CALL *GetInstance)(MI_Operation *operation, const MI_Instance **instance,
                                    MI_Boolean *moreResults, MI_Result *result, const MI_Char **errorMessage,
                                    const MI_Instance **completionDetails);
   MI_Result (MI_CALL *GetIndication)(MI_Operation *operation, const MI_Instance **instance,
                                      const MI_Char **bookmark, const MI_Char **machineID,
                                      MI_Boolean *moreResults, MI_Result *result, const MI_Char **errorMessage,
                                      const MI_Instance **completionDetails);
   MI_Result (MI_CALL *GetClass)(MI_Operation *operation, const MI_Class **classResult, MI_Boolean *moreResults,
                                 MI_Result *result, const MI_Char **errorMessage,
                                 const MI_Instance **completionDetails);
};

/* The zero state for a struct on the stack. With ft NULL the wrappers turn calls away; without it
   ft would hold stack garbage, pass their test and be called through. */
#define MI_APPLICATION_NULL { 0, 0, NULL }
#define MI_SESSION_NULL { 0, 0, NULL }
#define MI_OPERATION_NULL { 0, 0, NULL }

/* The one exported entry: opens an application on the local machine. */
WINSIM_API MI_Result MI_Application_InitializeV1(MI_Uint32 flags, const MI_Char *applicationID,
                                                 MI_Instance **extendedError, MI_Application *application);

/*
 * The calls on objects: each goes through the object's table when the object and its table
 * are there, and otherwise answers as an empty object does.
 */

static inline MI_Result MI_Application_Close(MI_Application *application)
{
   if (application && application->ft) {
      return application->ft->Close(application);
   }
   return MI_RESULT_INVALID_PARAMETER;
}

static inline MI_Result MI_Application_NewSession(MI_Application *application, const MI_Char *protocol,
                                                  const MI_Char *destination,
                                                  MI_DestinationOptions *options,
                                                  MI_SessionCallbacks *callbacks,
                                                  MI_Instance **extendedError, MI_Session *session)
{
   if (application && application->ft) {
      return application->ft->NewSession(application, protocol, destination, options, callbacks,
                                         extendedError, session);
   }
   /* A session declared without an initialiser would otherwise keep a garbage ft. Zeroed, it makes
      the session wrappers below answer 4 or do nothing, so a caller may go on without checking
      this result. *extendedError is not written on this path. */
   if (session) {
      memset(session, 0, sizeof *session);
   }
   return MI_RESULT_INVALID_PARAMETER;
}

static inline MI_Result MI_Application_NewInstance(MI_Application *application, const MI_Char *className,
                                                   const MI_ClassDecl *classRTTI, MI_Instance **instance)
{
   if (application && application->ft) {
      return application->ft->NewInstance(application, className, classRTTI, instance);
   }
   if (instance) {
      *instance = NULL;
   }
   return MI_RESULT_INVALID_PARAMETER;
}

/* A method's parameters are an instance of the class "Parameters". */
static inline MI_Result MI_Application_NewParameterSet(MI_Application *application,
                                                       const MI_ClassDecl *classRTTI,
                                                       MI_Instance **instance)
{
   if (application && application->ft) {
      return application->ft->NewInstance(application, MI_T("Parameters"), classRTTI, instance);
   }
   if (instance) {
      *instance = NULL;
   }
   return MI_RESULT_INVALID_PARAMETER;
}

static inline MI_Result MI_Session_Close(MI_Session *session, void *completionContext,
                                         void (MI_CALL *completionCallback)(void *completionContext))
{
   if (session && session->ft) {
      return session->ft->Close(session, completionContext, completionCallback);
   }
   if (completionCallback) {
      completionCallback(completionContext);
      return MI_RESULT_OK;
   }
   return MI_RESULT_INVALID_PARAMETER;
}

static inline void MI_Session_EnumerateInstances(MI_Session *session, MI_Uint32 flags,
                                                 MI_OperationOptions *options,
                                                 const MI_Char *namespaceName, const MI_Char *className,
                                                 MI_Boolean keysOnly, MI_OperationCallbacks *callbacks,
                                                 MI_Operation *operation)
{
   if (session && session->ft) {
      session->ft->EnumerateInstances(session, flags, options, namespaceName, className, keysOnly,
                                      callbacks, operation);
      return;
   }
   if (operation) {
      memset(operation, 0, sizeof *operation);
   }
   if (callbacks && callbacks->instanceResult) {
      callbacks->instanceResult(NULL, callbacks->callbackContext, NULL, MI_FALSE, MI_RESULT_INVALID_PARAMETER,
                                NULL, NULL, NULL);
   }
}

static inline void MI_Session_Invoke(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                                     const MI_Char *namespaceName, const MI_Char *className,
                                     const MI_Char *methodName, const MI_Instance *inboundInstance,
                                     const MI_Instance *inboundProperties, MI_OperationCallbacks *callbacks,
                                     MI_Operation *operation)
{
   if (session && session->ft) {
      session->ft->Invoke(session, flags, options, namespaceName, className, methodName, inboundInstance,
                          inboundProperties, callbacks, operation);
      return;
   }
   if (operation) {
      memset(operation, 0, sizeof *operation);
   }
   if (callbacks && callbacks->instanceResult) {
      callbacks->instanceResult(NULL, callbacks->callbackContext, NULL, MI_FALSE, MI_RESULT_INVALID_PARAMETER,
                                NULL, NULL, NULL);
   }
}

static inline MI_Result MI_Operation_GetInstance(MI_Operation *operation, const MI_Instance **instance,
                                                 MI_Boolean *moreResults, MI_Result *result,
                                                 const MI_Char **errorMessage,
                                                 const MI_Instance **completionDetails)
{
   if (operation && operation->ft) {
      return operation->ft->GetInstance(operation, instance, moreResults, result, errorMessage,
                                        completionDetails);
   }
   if (result) {
      *result = MI_RESULT_INVALID_PARAMETER;
   }
   if (moreResults) {
      *moreResults = MI_FALSE;
   }
   return MI_RESULT_INVALID_PARAMETER;
}

/* Close in the reverse order of opening: the operation, then its session, then the application. */
static inline MI_Result MI_Operation_Close(MI_Operation *operation)
{
   if (operation && operation->ft) {
      return operation->ft->Close(operation);
   }
   return MI_RESULT_INVALID_PARAMETER;
}

static inline MI_Result MI_Instance_GetElement(const MI_Instance *self, const MI_Char *name, MI_Value *value,
                                               MI_Type *type, MI_Uint32 *flags, MI_Uint32 *index)
{
   /* Only the object and its table are tested; name and the out pointers go on unchecked. If the
      test fails, none of the outputs is written, so value, type and flags hold whatever they held
      before. */
   if (self && self->ft) {
      return self->ft->GetElement(self, name, value, type, flags, index);
   }
   return MI_RESULT_INVALID_PARAMETER;
}

/* The type must name the union member that was filled in, since nothing here can check one against
   the other. */
static inline MI_Result MI_Instance_AddElement(MI_Instance *self, const MI_Char *name, const MI_Value *value,
                                               MI_Type type, MI_Uint32 flags)
{
   if (self && self->ft) {
      return self->ft->AddElement(self, name, value, type, flags);
   }
   return MI_RESULT_INVALID_PARAMETER;
}

/* Takes the pointer by value and cannot clear the caller's copy. After a successful delete that
   copy dangles and would still pass the test for NULL, so set it to NULL by hand. */
static inline MI_Result MI_Instance_Delete(MI_Instance *self)
{
   if (self && self->ft) {
      return self->ft->Delete(self);
   }
   return MI_RESULT_INVALID_PARAMETER;
}

#endif /* WINSIM_MI_H */
