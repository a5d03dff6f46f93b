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

/* One byte wide, while BOOL in win32.h is an int. Storing a BOOL of 256 here keeps only the low
   byte, 0, and turns true into false; compare with zero first. */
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
/* Fixed at 16 bits. Where wchar_t has 32 bits, as on Linux, L"" literals and the wcs functions do
   not fit these strings. */
typedef char16_t MI_Char16;
typedef char16_t MI_Char;

/* Pastes the u prefix onto the argument, so MI_T("root") becomes u"root". The argument must be a
   literal: pasting stops a macro name given here from being expanded first. */
#define MI_T(s) u##s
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

/* The tag that goes with an MI_Value: the union does not record which member was stored, so the
   two must travel together. */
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
   MI_INSTANCE = 15
} MI_Type;

/* Element flags. */
#define MI_FLAG_NULL     0x20000000
#define MI_FLAG_BORROW   0x40000000
/* Bit 31 is set, which makes the constant unsigned where int has 32 bits. Keep flags in an
   MI_Uint32, as the calls below do; a signed variable would turn negative. */
#define MI_FLAG_ADOPT    0x80000000

struct _MI_Instance;
struct _MI_ClassDecl;

/* The members overlap in memory. Storing a narrow one, such as boolean, leaves the other bytes as
   they were, so reading back a wider member gives leftovers. Read the member that the MI_Type
   calls for. */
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
   /* Not const, so a string literal needs a cast before it can be stored here, even if the value
      is only being handed in. */
   MI_Char *string;
   struct _MI_Instance *instance;
   /* Has the same pointer type as instance and shares its storage; only the tag, MI_REFERENCE or
      MI_INSTANCE, tells the two uses apart. */
   struct _MI_Instance *reference;
} MI_Value;

typedef struct _MI_ClassDecl MI_ClassDecl;
typedef struct _MI_Instance MI_Instance;
typedef struct _MI_InstanceFT MI_InstanceFT;
typedef struct _MI_Application MI_Application;
typedef struct _MI_ApplicationFT MI_ApplicationFT;
typedef struct _MI_Session MI_Session;
typedef struct _MI_SessionFT MI_SessionFT;
typedef struct _MI_Operation MI_Operation;
typedef struct _MI_OperationFT MI_OperationFT;
typedef struct _MI_OperationOptions MI_OperationOptions;
typedef struct _MI_OperationCallbacks MI_OperationCallbacks;
typedef struct _MI_DestinationOptions MI_DestinationOptions;
typedef struct _MI_SessionCallbacks MI_SessionCallbacks;

/* Reached through a pointer that NewInstance or NewParameterSet hands out, unlike the application,
   session and operation, which are structs the caller declares and has filled in. That is why
   there is no NULL initialiser for it below. */
struct _MI_Instance {
   const MI_InstanceFT *ft;
   const MI_ClassDecl *classDecl;
   const MI_Char *serverName;
   const MI_Char *nameSpace;
   ptrdiff_t reserved[4];
};

/* Calls are made by position in this table. The code that fills it and the code that calls through
   it must be built with the same order and signatures, so inserting or moving an entry means
   rebuilding both. */
struct _MI_InstanceFT {
   MI_Result (*Delete)(MI_Instance *self);
   MI_Result (*AddElement)(MI_Instance *self, const MI_Char *name, const MI_Value *value, MI_Type type,
                           MI_Uint32 flags);
   /* The value, its type and its flags come back separately. Look at the flags for MI_FLAG_NULL
      before using the value, then pick the union member by type. */
   MI_Result (*GetElement)(const MI_Instance *self, const MI_Char *name, MI_Value *value, MI_Type *type,
                           MI_Uint32 *flags, MI_Uint32 *index);
};

/* The caller owns the storage. A NULL ft marks an application that is not open, and this is the
   state the wrappers test for. */
struct _MI_Application {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
   const MI_ApplicationFT *ft;
};

struct _MI_ApplicationFT {
   MI_Result (*Close)(MI_Application *application);
   MI_Result (*NewSession)(MI_Application *application, const MI_Char *protocol,
                           const MI_Char *destination, MI_DestinationOptions *options,
                           MI_SessionCallbacks *callbacks, MI_Instance **extendedError,
                           MI_Session *session);
   MI_Result (*NewInstance)(MI_Application *application, const MI_Char *className,
                            const MI_ClassDecl *classRTTI, MI_Instance **instance);
   MI_Result (*NewParameterSet)(MI_Application *application, const MI_ClassDecl *classRTTI,
                                MI_Instance **instance);
};

struct _MI_Session {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
   const MI_SessionFT *ft;
};

struct _MI_SessionFT {
   MI_Result (*Close)(MI_Session *session, void *completionContext,
                      void (*completionCallback)(void *completionContext));
   /* Returns nothing: how the enumeration went is learnt from the operation, by calling
      GetInstance on it. */
   void (*EnumerateInstances)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                              const MI_Char *namespaceName, const MI_Char *className, MI_Boolean keysOnly,
                              MI_OperationCallbacks *callbacks, MI_Operation *operation);
   /* Takes two instances with different roles: inboundInstance is the object the method is called
      on, inboundProperties holds the method's arguments, as built from NewParameterSet. */
   void (*Invoke)(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                  const MI_Char *namespaceName, const MI_Char *className, const MI_Char *methodName,
                  const MI_Instance *inboundInstance, const MI_Instance *inboundProperties,
                  MI_OperationCallbacks *callbacks, MI_Operation *operation);
};

struct _MI_Operation {
   MI_Uint64 reserved1;
   ptrdiff_t reserved2;
   const MI_OperationFT *ft;
};

struct _MI_OperationFT {
   MI_Result (*Close)(MI_Operation *operation);
   /* Gives two results: the return value is that of this call, while *result is that of the
      operation, so both need checking. The instance comes back const and Delete takes a non-const
      one: it belongs to the operation and is not the caller's to delete. */
   MI_Result (*GetInstance)(MI_Operation *operation, const MI_Instance **instance, MI_Boolean *moreResults,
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

/* Leaves the struct itself alone, so whether a second close is turned away depends on the table's
   Close having cleared ft. */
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

/* When the application has no table, *instance is left untouched. Set it to NULL beforehand:
   AddElement and Delete then answer 4 for it instead of following a stray pointer. */
static inline MI_Result MI_Application_NewInstance(MI_Application *application, const MI_Char *className,
                                                   const MI_ClassDecl *classRTTI, MI_Instance **instance)
{
   if (application && application->ft) {
      return application->ft->NewInstance(application, className, classRTTI, instance);
   }
   return MI_RESULT_INVALID_PARAMETER;
}

/* Like NewInstance, leaves *instance unwritten when there is no table, so it too needs a NULL
   start value. */
static inline MI_Result MI_Application_NewParameterSet(MI_Application *application,
                                                       const MI_ClassDecl *classRTTI,
                                                       MI_Instance **instance)
{
   if (application && application->ft) {
      return application->ft->NewParameterSet(application, classRTTI, instance);
   }
   return MI_RESULT_INVALID_PARAMETER;
}

/* Without a table the completion callback is not called. A caller that waits for it must check the
   return value first, or it would wait forever. */
static inline MI_Result MI_Session_Close(MI_Session *session, void *completionContext,
                                         void (*completionCallback)(void *completionContext))
{
   if (session && session->ft) {
      return session->ft->Close(session, completionContext, completionCallback);
   }
   return MI_RESULT_INVALID_PARAMETER;
}

static inline void MI_Session_EnumerateInstances(MI_Session *session, MI_Uint32 flags,
                                                 MI_OperationOptions *options,
                                                 const MI_Char *namespaceName, const MI_Char *className,
                                                 MI_Boolean keysOnly, MI_OperationCallbacks *callbacks,
                                                 MI_Operation *operation)
{
   /* With no session nothing happens and the operation is not written. It must therefore start as
      MI_OPERATION_NULL; GetInstance on it then reports 4 and no more results. */
   if (session && session->ft) {
      session->ft->EnumerateInstances(session, flags, options, namespaceName, className, keysOnly,
                                      callbacks, operation);
   }
}

/* Fails silently in the same way as EnumerateInstances, and needs the operation initialised for
   the same reason. */
static inline void MI_Session_Invoke(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                                     const MI_Char *namespaceName, const MI_Char *className,
                                     const MI_Char *methodName, const MI_Instance *inboundInstance,
                                     const MI_Instance *inboundProperties, MI_OperationCallbacks *callbacks,
                                     MI_Operation *operation)
{
   if (session && session->ft) {
      session->ft->Invoke(session, flags, options, namespaceName, className, methodName, inboundInstance,
                          inboundProperties, callbacks, operation);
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
   /* Ends a caller's loop of the form "do ... while (moreResults)" after one pass; left unwritten,
      the flag could keep it going on an operation that yields nothing. */
   if (moreResults) {
      *moreResults = MI_FALSE;
   }
   /* Written as well as returned, because a caller may look at only one of the two. The instance,
      errorMessage and completionDetails pointers stay as the caller set them. */
   if (result) {
      *result = MI_RESULT_INVALID_PARAMETER;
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
