/*
 * emptyMi.cpp --
 *
 *    mi.dll of a machine without disks, for the PE host's requests (Wine has no mi.dll): an
 *    application whose sessions enumerate no instance of any class. Nothing else is offered.
 */

#include <windows.h>

#include <mi.h>

namespace {

// An operation holds nothing but a pointer to a constant table, so closing it has nothing to
// release.
MI_Result OperationClose(MI_Operation *operation)
{
   return MI_RESULT_OK;
}

/* The end of the results, at once. */
MI_Result OperationGetInstance(MI_Operation *operation, const MI_Instance **instance, MI_Boolean *moreResults,
                               MI_Result *result, const MI_Char **errorMessage,
                               const MI_Instance **completionDetails)
{
   *instance = NULL;
   *moreResults = MI_FALSE;
   *result = MI_RESULT_OK;
   // The message and the details are optional outputs; instance, moreResults and result are
   // written unchecked, so the caller must pass all three.
   if (errorMessage != NULL) {
      *errorMessage = NULL;
   }
   if (completionDetails != NULL) {
      *completionDetails = NULL;
   }
   // The return value tells only that the fetch worked; the outcome of the operation itself
   // travels in *result.
   return MI_RESULT_OK;
}

/* An invocation finds no instance to act on. */
MI_Result OperationGetNoTarget(MI_Operation *operation, const MI_Instance **instance, MI_Boolean *moreResults,
                               MI_Result *result, const MI_Char **errorMessage,
                               const MI_Instance **completionDetails)
{
   // This call must come first: it clears the outputs but also sets *result to MI_RESULT_OK, which
   // the next line replaces.
   OperationGetInstance(operation, instance, moreResults, result, errorMessage, completionDetails);
   *result = MI_RESULT_NOT_FOUND;
   return MI_RESULT_OK;
}

/* The tables in Windows' order; an entry this machine does not offer is empty. */
const MI_OperationFT kEnumerationFT = { OperationClose, NULL, NULL, OperationGetInstance };
const MI_OperationFT kInvocationFT = { OperationClose, NULL, NULL, OperationGetNoTarget };

// Completion is reported synchronously: a callback, if given, has already run when the close
// returns.
MI_Result SessionClose(MI_Session *session, void *completionContext, void (*completionCallback)(void *))
{
   if (completionCallback != NULL) {
      completionCallback(completionContext);
   }
   return MI_RESULT_OK;
}

// There is no return value, so the caller learns the outcome by fetching from the operation
// through the table set here. The class name is ignored and the callbacks are not called.
void SessionEnumerateInstances(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options,
                               const MI_Char *namespaceName, const MI_Char *className, MI_Boolean keysOnly,
                               MI_OperationCallbacks *callbacks, MI_Operation *operation)
{
   operation->ft = &kEnumerationFT;
}

void SessionInvoke(MI_Session *session, MI_Uint32 flags, MI_OperationOptions *options, const MI_Char *namespaceName,
                   const MI_Char *className, const MI_Char *methodName, const MI_Instance *inboundInstance,
                   const MI_Instance *inboundProperties, MI_OperationCallbacks *callbacks, MI_Operation *operation)
{
   operation->ft = &kInvocationFT;
}

// Entries are found by position: SessionInvoke must stay seventh and SessionEnumerateInstances
// eighth, so the NULLs between hold places.
const MI_SessionFT kSessionFT = { SessionClose, NULL, NULL, NULL, NULL, NULL, SessionInvoke,
                                  SessionEnumerateInstances };

MI_Result ApplicationClose(MI_Application *application)
{
   return MI_RESULT_OK;
}

// The session is the caller's own memory and only gets its table; protocol and destination play no
// part, so any target is accepted.
MI_Result ApplicationNewSession(MI_Application *application, const MI_Char *protocol, const MI_Char *destination,
                                MI_DestinationOptions *options, MI_SessionCallbacks *callbacks,
                                MI_Instance **extendedError, MI_Session *session)
{
   if (extendedError != NULL) {
      *extendedError = NULL;
   }
   session->ft = &kSessionFT;
   return MI_RESULT_OK;
}

// The output is cleared even though the call fails, so the caller is not left with a stray
// pointer.
MI_Result ApplicationNewInstance(MI_Application *application, const MI_Char *className,
                                 const MI_ClassDecl *classRTTI, MI_Instance **instance)
{
   *instance = NULL;
   return MI_RESULT_NOT_SUPPORTED;
}

const MI_ApplicationFT kApplicationFT = { ApplicationClose, ApplicationNewSession, NULL, ApplicationNewInstance };

} // namespace

// The entry point of the chain: the application's table leads to sessions, and theirs to
// operations. The tables are constants in this DLL, so it must stay loaded while any of these
// objects is in use.
MI_Result MI_Application_InitializeV1(MI_Uint32 flags, const MI_Char *applicationID, MI_Instance **extendedError,
                                      MI_Application *application)
{
   if (extendedError != NULL) {
      *extendedError = NULL;
   }
   application->ft = &kApplicationFT;
   return MI_RESULT_OK;
}
