/*
 * mi.cpp --
 *
 *    The management interface runtime of the simulated machine: MI applications, sessions,
 *    operations and instances behind their function tables. Results are pulled synchronously.
 *    An enumerated instance lives until the next pull or the operation's close, a method's
 *    result instance until the operation's close, a new instance until MI_Instance_Delete.
 *    The classes and their methods come from the storage provider (storage.cpp).
 */

#include "miRuntime.h"

#include <glib.h>
#include <string.h>

namespace mi {

namespace {

// Carries out MI calls on handles whose function tables point to the functions here and whose
// reserved fields point to heap records. MI_Application_InitializeV1 fills an application, the
// application opens sessions, a session starts operations, and OperationGetInstance pulls their
// results. Starting an operation returns no code, so a refusal is stored in its record and handed
// out at the first pull. Records carry the storage generation they were made in; once that has
// moved on, working calls fail, while closing still frees the record but leaves the open counts
// alone. The tables are declared ahead because earlier functions store their addresses.
extern const MI_ApplicationFT kApplicationFT;
extern const MI_SessionFT kSessionFT;
extern const MI_OperationFT kOperationFT;
extern const MI_InstanceFT kInstanceFT;

} // namespace

// Instances point at this array and do not copy it. LocalDestination accepts the same name as a
// session's destination.
const MI_Char kServerName[] = u"WINSIM";

// Callers hold only the embedded MI_Instance; NewInstanceRecord stored the record's address in its
// first reserved field. Only instances made there may be passed, since another one's field would
// be taken for an address.
Instance *RecordOf(const MI_Instance *instance)
{
   return reinterpret_cast<Instance *>(instance->reserved[0]);
}

// False for a handle of an earlier machine. The counts are zeroed at reset and reboot, so the
// close functions ask this before they count down; otherwise an old handle would lower the count
// of the new machine's handles.
bool Live(unsigned generation)
{
   return generation == Storage().generation;
}

// The text must not be NULL; callers check that before.
std::u16string Lower(const MI_Char *text)
{
   return WinsimLowerCase(std::u16string(text));
}

// Widens character by character without decoding, so it is right only for ASCII such as numbers,
// entry names and plain messages.
std::u16string Ascii16(const std::string &text)
{
   return std::u16string(text.begin(), text.end());
}

/* Instances. */

Instance *NewInstanceRecord(const std::u16string &className, bool owned, const MI_Char *nameSpace)
{
   // Heap allocated so that its address stays fixed, because the embedded MI_Instance points back
   // to it. FreeInstance is the matching release.
   Instance *record = new Instance();
   record->mi.ft = &kInstanceFT;
   record->mi.classDecl = NULL;
   record->mi.serverName = kServerName;
   // Only the pointer is kept, so the namespace text has to outlive the instance.
   record->mi.nameSpace = nameSpace;
   record->mi.reserved[0] = reinterpret_cast<ptrdiff_t>(record);
   // True for an instance the caller made and must delete, false for one an operation frees.
   // InstanceDelete and InstanceAddElement refuse the latter.
   record->owned = owned;
   record->generation = Storage().generation;
   record->className = className;
   return record;
}

// NULL is allowed, which lets OperationClose and OperationGetInstance pass slots that were never
// filled.
void FreeInstance(Instance *record)
{
   delete record;
}

// Names match without regard to case, and the first match wins. *index is written only on a match.
// The pointer returned goes into the elements vector, so it holds only until an element is added
// or the record is freed.
const Element *FindElement(const Instance *record, const MI_Char *name, MI_Uint32 *index)
{
   std::u16string wanted = Lower(name);
   for (size_t i = 0; i < record->elements.size(); i++) {
      if (WinsimLowerCase(record->elements[i].name) == wanted) {
         if (index != NULL) {
            *index = (MI_Uint32)i;
         }
         return &record->elements[i];
      }
   }
   return NULL;
}

namespace {

// Stores the number in the union member that belongs to the type. Narrow types keep the low bits:
// 300 as MI_UINT8 becomes 44, while MI_BOOLEAN turns any number but 0 into true.
void SetNumber(MI_Value *value, MI_Type type, MI_Uint64 number)
{
   // The whole union is cleared first, so the bytes beyond a narrow member read as zero. A type
   // without a case below stays all zero.
   memset(value, 0, sizeof *value);
   switch (type) {
   case MI_BOOLEAN: value->boolean = number != 0; break;
   case MI_UINT8: value->uint8 = (MI_Uint8)number; break;
   case MI_SINT8: value->sint8 = (MI_Sint8)number; break;
   case MI_UINT16: value->uint16 = (MI_Uint16)number; break;
   case MI_SINT16: value->sint16 = (MI_Sint16)number; break;
   case MI_UINT32: value->uint32 = (MI_Uint32)number; break;
   case MI_SINT32: value->sint32 = (MI_Sint32)number; break;
   case MI_UINT64: value->uint64 = number; break;
   case MI_SINT64: value->sint64 = (MI_Sint64)number; break;
   case MI_REAL32: value->real32 = (MI_Real32)number; break;
   case MI_REAL64: value->real64 = (MI_Real64)number; break;
   case MI_CHAR16: value->char16 = (MI_Char16)number; break;
   default: break;
   }
}

} // namespace

/* Adds an element of its own type, or as its fault makes it: missing, null or mistyped. */
void AddFaultedElement(Instance *record, const char16_t *name, MI_Type type, MI_Uint64 number,
                       const std::u16string &text, const StorageElementFault &fault)
{
   // Nothing is added, so a later lookup answers MI_RESULT_NO_SUCH_PROPERTY; a null element, in
   // contrast, is found and flagged.
   if (fault.fault == WINSIM_ELEMENT_MISSING) {
      return;
   }
   Element element;
   element.name = name;
   element.type = type;
   element.null = false;
   memset(&element.value, 0, sizeof element.value);
   if (fault.fault == WINSIM_ELEMENT_NULL) {
      element.null = true;
   } else if (fault.fault == WINSIM_ELEMENT_MISTYPED) {
      // The number is carried over into the wrong type where it can be: 42 mistyped as a string
      // reads "42". A string mistyped as a number has no number to carry and reads 0.
      element.type = fault.type;
      if (fault.type == MI_STRING) {
         element.text = Ascii16(std::to_string(number));
      } else {
         SetNumber(&element.value, fault.type, type == MI_STRING ? 0 : number);
      }
   } else if (type == MI_STRING) {
      element.text = text;
   } else {
      SetNumber(&element.value, type, number);
   }
   record->elements.push_back(element);
}

// For elements that are to come out as they are; the type is read only for a mistyped fault.
const StorageElementFault kNoFault = { WINSIM_ELEMENT_NORMAL, MI_BOOLEAN };

/* Error texts as WMI words them. */
std::u16string StandardErrorText(MI_Result result)
{
   switch (result) {
   case MI_RESULT_FAILED: return u"Generic failure";
   case MI_RESULT_ACCESS_DENIED: return u"Access denied";
   case MI_RESULT_INVALID_NAMESPACE: return u"Invalid namespace";
   case MI_RESULT_INVALID_PARAMETER: return u"Invalid parameter";
   case MI_RESULT_INVALID_CLASS: return u"Invalid class";
   case MI_RESULT_NOT_FOUND: return u"Not found";
   case MI_RESULT_NOT_SUPPORTED: return u"Not supported";
   case MI_RESULT_METHOD_NOT_FOUND: return u"Method not found";
   // A code without wording here still gets a text, for example "Error 1000".
   default: return Ascii16("Error " + std::to_string((unsigned)result));
   }
}

/* Operations. */

OpRecord *StartOperation(MI_Operation *operation, bool enumeration)
{
   // The record belongs to the operation handle until OperationClose, even if the operation fails
   // at once. The caller has to have checked that the handle is not NULL.
   OpRecord *op = new OpRecord();
   op->generation = Storage().generation;
   op->enumeration = enumeration;
   op->failure = MI_RESULT_OK;
   operation->reserved1 = 0;
   operation->reserved2 = reinterpret_cast<ptrdiff_t>(op);
   operation->ft = &kOperationFT;
   // Counted whether or not the operation will succeed, because the caller has to close it in both
   // cases.
   WinsimCountOpen(WINSIM_COUNT_MI_OPERATION);
   return op;
}

// Only stores the refusal; OperationGetInstance delivers it at the first pull. An empty text
// stands for the standard wording of the code.
void FailOperation(OpRecord *op, MI_Result result, const std::u16string &text)
{
   op->failure = result;
   op->failureText = text.empty() ? StandardErrorText(result) : text;
}

// Ends the operation and prepares what the caller may look at: the text in the record and an error
// instance. Both belong to the operation, so the pointers handed out hold until it is closed.
void DeliverFailure(OpRecord *op, MI_Result result, const std::u16string &text)
{
   op->finished = true;
   op->errorText = text;
   if (op->details == NULL) {
      // Marked as not owned, so a caller that tries to delete the details is refused.
      op->details = NewInstanceRecord(u"MSFT_WmiError", false, kStorageNamespace);
      AddFaultedElement(op->details, u"Message", MI_STRING, 0, text, kNoFault);
      AddFaultedElement(op->details, u"error_Code", MI_UINT32, result, u"", kNoFault);
   }
}

/* Argument texts and targets. */

std::string DiskTarget(int disk)
{
   // A negative disk means the call is about none, which the gate takes as "".
   return disk < 0 ? std::string() : WinsimDiskTarget((size_t)disk);
}

/* An instance in an argument text: its class, and the disk it stands for. */
std::string InstanceArg(const MI_Instance *instance)
{
   if (instance == NULL) {
      return "NULL";
   }
   const Instance *record = RecordOf(instance);
   std::string text = WinsimUtf16ToUtf8(record->className.c_str());
   // An instance standing for disk 2 reads "Class(disk:2)", one without a disk just "Class".
   return record->disk < 0 ? text : text + "(" + DiskTarget(record->disk) + ")";
}

namespace {

// The text names the operation in the gate's records: the enumeration, or the method with the disk
// it was invoked on, "NULL" if there was none.
std::string OperationArg(const OpRecord *op)
{
   if (op->enumeration) {
      return "MSFT_Disk enumeration";
   }
   return WinsimUtf16ToUtf8(op->method.c_str()) + "(" + (op->disk < 0 ? "NULL" : DiskTarget(op->disk)) + ")";
}

/* Function tables. */

MI_Result InstanceDelete(MI_Instance *self)
{
   WINSIM_LOCKED();
   DWORD armed = WinsimEnterCallWith("MI_Instance_Delete", WinsimArgs().Raw("instance", InstanceArg(self)).Str(), "");
   Instance *record = RecordOf(self);
   // This test comes before the armed code is used: an operation's instance is neither freed nor
   // counted down, and MI_RESULT_INVALID_PARAMETER is returned whatever fault is armed.
   if (!record->owned) {
      /* Only what the caller made is the caller's to delete. */
      g_critical("winsim: MI_Instance_Delete on an instance that an operation owns");
      return MI_RESULT_INVALID_PARAMETER;
   }
   /* A failing delete still releases: the object is gone, the code reports trouble. */
   if (Live(record->generation)) {
      // Only instances made by NewOwnedInstance are counted, and only those get this far.
      WinsimCountClose(WINSIM_COUNT_MI_INSTANCE);
   }
   FreeInstance(record);
   return (MI_Result)armed;
}

// Copies name and value into the record, so the caller's buffers may go away afterwards. Every
// check comes before the element is appended, which means a refused call leaves the instance as it
// was.
MI_Result InstanceAddElement(MI_Instance *self, const MI_Char *name, const MI_Value *value, MI_Type type,
                             MI_Uint32 flags)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Raw("instance", InstanceArg(self)).Text("name", name).Number("type", type).Hex("flags", flags);
   DWORD armed = WinsimEnterCallWith("MI_Instance_AddElement", args.Str(), "");
   if (armed != 0) {
      return (MI_Result)armed;
   }
   Instance *record = RecordOf(self);
   if (!Live(record->generation)) {
      return MI_RESULT_FAILED;
   }
   if (name == NULL || name[0] == 0) {
      return MI_RESULT_INVALID_PARAMETER;
   }
   if (!record->owned) {
      return MI_RESULT_NOT_SUPPORTED;
   }
   // Leaves the numbers, booleans, MI_CHAR16 and strings. References and arrays have higher type
   // codes than MI_STRING; MI_DATETIME lies inside the range and needs its own test.
   if ((int)type < MI_BOOLEAN || type > MI_STRING || type == MI_DATETIME) {
      return MI_RESULT_NOT_SUPPORTED;
   }
   // Either the flag or a missing value makes the element null. The type is still recorded, so a
   // reader learns what the element would have held.
   bool null = (flags & MI_FLAG_NULL) != 0 || value == NULL;
   if (!null && type == MI_STRING && value->string == NULL) {
      return MI_RESULT_INVALID_PARAMETER;
   }
   // Names are unique without regard to case, so "number" is refused after "Number". FindElement
   // returns the first match only, which would leave a second one out of reach.
   if (FindElement(record, name, NULL) != NULL) {
      return MI_RESULT_ALREADY_EXISTS;
   }
   Element element;
   element.name = name;
   element.type = type;
   element.null = null;
   memset(&element.value, 0, sizeof element.value);
   if (!null) {
      if (type == MI_STRING) {
         // The text is kept apart from the union. Storing value->string there would keep a pointer
         // to the caller's memory.
         element.text = value->string;
      } else {
         element.value = *value;
      }
   }
   record->elements.push_back(element);
   return MI_RESULT_OK;
}

/* Out arguments untouched on failure. A null element reads as all zero with MI_FLAG_NULL. */
MI_Result InstanceGetElement(const MI_Instance *self, const MI_Char *name, MI_Value *value, MI_Type *type,
                             MI_Uint32 *flags, MI_Uint32 *index)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Raw("instance", InstanceArg(self)).Text("name", name);
   // The disk the instance stands for is the call's target, so a fault can be armed for the
   // elements of one disk alone.
   DWORD armed = WinsimEnterCallWith("MI_Instance_GetElement", args.Str(), DiskTarget(RecordOf(self)->disk));
   if (armed != 0) {
      return (MI_Result)armed;
   }
   const Instance *record = RecordOf(self);
   // Checked after the gate, so a call on a handle of an earlier machine is still counted under
   // its name.
   if (!Live(record->generation)) {
      return MI_RESULT_FAILED;
   }
   if (name == NULL) {
      return MI_RESULT_INVALID_PARAMETER;
   }
   MI_Uint32 at = 0;
   const Element *element = FindElement(record, name, &at);
   if (element == NULL) {
      return MI_RESULT_NO_SUCH_PROPERTY;
   }
   if (value != NULL) {
      *value = element->value;
      if (element->type == MI_STRING && !element->null) {
         // The string pointer is set only now and points into the element, not to a copy. It holds
         // until the instance is freed or gains another element; for an enumerated disk that means
         // the next pull.
         value->string = const_cast<MI_Char *>(element->text.c_str());
      }
   }
   if (type != NULL) {
      *type = element->type;
   }
   if (flags != NULL) {
      *flags = element->null ? MI_FLAG_NULL : 0;
   }
   if (index != NULL) {
      *index = at;
   }
   return MI_RESULT_OK;
}

// Frees the record and everything pulled from it: the current instance, a method's output and the
// error details. Pointers got from this operation end here. The close takes effect even when a
// fault is armed; the code is only reported.
MI_Result OperationClose(MI_Operation *operation)
{
   WINSIM_LOCKED();
   OpRecord *op = reinterpret_cast<OpRecord *>(operation->reserved2);
   DWORD armed = WinsimEnterCallWith("MI_Operation_Close", WinsimArgs().Raw("operation", OperationArg(op)).Str(), "");
   if (Live(op->generation)) {
      WinsimCountClose(WINSIM_COUNT_MI_OPERATION);
   }
   FreeInstance(op->current);
   FreeInstance(op->output);
   FreeInstance(op->details);
   delete op;
   return (MI_Result)armed;
}

// Hands out one result per call. The return value tells whether the pull itself worked, *result
// how the operation went, so a caller has to look at both. The last pull of an enumeration brings
// no instance: with 2 disks and no fault, pulls 1 and 2 deliver a disk with moreResults true, and
// pull 3 delivers none with moreResults false.
MI_Result OperationGetInstance(MI_Operation *operation, const MI_Instance **instance, MI_Boolean *moreResults,
                               MI_Result *result, const MI_Char **errorMessage,
                               const MI_Instance **completionDetails)
{
   WINSIM_LOCKED();
   OpRecord *op = reinterpret_cast<OpRecord *>(operation->reserved2);
   // The target is worked out before the pull moves any position.
   DWORD armed = WinsimEnterCallWith("MI_Operation_GetInstance", WinsimArgs().Raw("operation", OperationArg(op)).Str(),
                                     DiskTarget(PulledDisk(op)));
   // Nothing has changed yet, so the instance of the previous pull stays valid after this refusal.
   if (instance == NULL || result == NULL) {
      return MI_RESULT_INVALID_PARAMETER;
   }
   /* The instance of the previous pull is gone with this one. */
   FreeInstance(op->current);
   // Cleared at once because several branches below deliver nothing, and OperationClose would
   // otherwise free the old instance again.
   op->current = NULL;

   MI_Result callResult = MI_RESULT_OK;
   MI_Boolean more = MI_FALSE;
   const Instance *delivered = NULL;
   if (armed != 0 || !Live(op->generation) || op->finished) {
      /* A failed call, a dead machine or a pull past the end ends the operation. */
      callResult = armed != 0 ? (MI_Result)armed : MI_RESULT_FAILED;
      op->finished = true;
      *result = callResult;
   } else if (op->failure != MI_RESULT_OK) {
      // The stored refusal goes to *result while the call itself returns MI_RESULT_OK. The
      // operation is finished by this, so another pull ends in the branch above.
      DeliverFailure(op, op->failure, op->failureText);
      *result = op->failure;
   } else if (!op->enumeration) {
      // A method has a single result, so its first successful pull is also its last. The output
      // stays in the record until the close and may be NULL.
      op->finished = true;
      delivered = op->output;
      *result = MI_RESULT_OK;
   } else {
      // Counted before the comparison, so the fault's nth is 1 for the first pull.
      op->pulls++;
      StorageState &storage = Storage();
      // A fault with an error code ends the enumeration at exactly its pull: with nth 2, one disk
      // is delivered and the second pull fails. An empty text gets the standard wording.
      if (op->pullFault.nth == op->pulls && op->pullFault.result != MI_RESULT_OK) {
         std::u16string text = op->pullFault.text.empty() ? StandardErrorText(op->pullFault.result)
                                                          : Ascii16(op->pullFault.text);
         DeliverFailure(op, op->pullFault.result, text);
         *result = op->pullFault.result;
      } else if (op->pullFault.nth != 0 && op->pulls >= op->pullFault.nth &&
                 (op->pullFault.pulls == 0 || op->pulls - op->pullFault.nth < op->pullFault.pulls)) {
         // A fault without an error code gives pulls with no instance but more to come. With nth 2
         // and pulls 3, the pulls 2, 3 and 4 are empty and pull 5 goes on with the next disk;
         // pulls 0 never stops. nextDisk stays put, so no disk is lost.
         more = MI_TRUE;
         *result = MI_RESULT_OK;
      } else if (op->nextDisk < op->endDisk && op->nextDisk < storage.disks.size()) {
         // endDisk was fixed when the enumeration started, so disks added later are not listed.
         // The test against the current size keeps the index valid if there are fewer by now.
         op->current = DiskInstance(op->nextDisk++, op->keysOnly);
         delivered = op->current;
         more = MI_TRUE;
         *result = MI_RESULT_OK;
      } else {
         /* The final result comes on its own, without an instance. */
         op->finished = true;
         *result = MI_RESULT_OK;
      }
   }
   *instance = delivered != NULL ? &delivered->mi : NULL;
   if (moreResults != NULL) {
      *moreResults = more;
   }
   // Text and details go out only with a failure for which DeliverFailure built them. In the other
   // cases both outputs are set to NULL, so the caller never keeps a pointer from an earlier pull.
   bool failed = *result != MI_RESULT_OK && op->details != NULL;
   if (errorMessage != NULL) {
      *errorMessage = failed ? op->errorText.c_str() : NULL;
   }
   if (completionDetails != NULL) {
      *completionDetails = failed ? &op->details->mi : NULL;
   }
   return callResult;
}

// Closes at once, even with a fault armed, and reports the code at the end. The callback is called
// in either case.
MI_Result SessionClose(MI_Session *session, void *completionContext,
                       void (*completionCallback)(void *completionContext))
{
   MI_Result closed;
   {
      // The inner scope ends the guard before the callback runs, so what the callback calls does
      // not become part of this close.
      WINSIM_LOCKED();
      DWORD armed = WinsimEnterCall("MI_Session_Close");
      SessionRecord *record = reinterpret_cast<SessionRecord *>(session->reserved2);
      if (Live(record->generation)) {
         WinsimCountClose(WINSIM_COUNT_MI_SESSION);
      }
      delete record;
      closed = (MI_Result)armed;
   }
   if (completionCallback != NULL) {
      completionCallback(completionContext);
   }
   return closed;
}

// Does not return a code, so each refusal after StartOperation is kept in the operation for the
// first pull. Only a NULL operation ends the call with nothing to pull or close.
void SessionEnumerateInstances(MI_Session *session, MI_Uint32, MI_OperationOptions *,
                               const MI_Char *namespaceName, const MI_Char *className, MI_Boolean keysOnly,
                               MI_OperationCallbacks *callbacks, MI_Operation *operation)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Text("namespace", namespaceName).Text("class", className).Number("keysOnly", keysOnly);
   DWORD armed = WinsimEnterCallWith("MI_Session_EnumerateInstances", args.Str(), "");
   if (operation == NULL) {
      return;
   }
   StorageState &storage = Storage();
   OpRecord *op = StartOperation(operation, true);
   op->keysOnly = keysOnly != MI_FALSE;
   // Fixes the range now: the enumeration covers the disks there are at this moment.
   op->endDisk = storage.disks.size();
   // The operation takes its own copy of the armed fault, so arming another one later does not
   // affect pulls under way. A fault that is not persistent is used up by this enumeration, even
   // if the start is refused below.
   if (storage.pullFault.nth != 0) {
      op->pullFault = storage.pullFault;
      if (!storage.pullFault.persistent) {
         storage.pullFault = StoragePullFault{ 0, MI_RESULT_OK, "", false, 1 };
      }
   }
   MI_Result failure = MI_RESULT_OK;
   // The first reason found wins: an armed code, then a session of an earlier machine, then
   // callbacks, and last the namespace and class.
   if (armed != 0) {
      failure = (MI_Result)armed;
   } else if (!Live(reinterpret_cast<SessionRecord *>(session->reserved2)->generation)) {
      failure = MI_RESULT_FAILED;
   } else if (callbacks != NULL) {
      failure = MI_RESULT_NOT_SUPPORTED;         /* only synchronous pulls here */
   } else {
      failure = CheckClass(namespaceName, className);
   }
   if (failure != MI_RESULT_OK) {
      // The empty text asks for the standard wording of the code.
      FailOperation(op, failure, u"");
   }
}

// Starts the operation first and then fails or runs it, so the caller has something to pull from
// and close in both cases. The method is carried out here, not at the pull, which only hands over
// its result.
void SessionInvoke(MI_Session *session, MI_Uint32, MI_OperationOptions *, const MI_Char *namespaceName,
                   const MI_Char *className, const MI_Char *methodName, const MI_Instance *inboundInstance,
                   const MI_Instance *inboundProperties, MI_OperationCallbacks *callbacks,
                   MI_Operation *operation)
{
   WINSIM_LOCKED();
   int disk = InvokedDisk(inboundInstance);
   WinsimArgs args;
   args.Text("namespace", namespaceName).Text("class", className).Text("method", methodName)
      .Raw("instance", InstanceArg(inboundInstance)).Raw("parameters", InstanceArg(inboundProperties));
   DWORD armed = WinsimEnterCallWith("MI_Session_Invoke", args.Str(), DiskTarget(disk));
   if (operation == NULL) {
      return;
   }
   OpRecord *op = StartOperation(operation, false);
   op->disk = disk;
   // Kept for the argument text of later pulls and the close; a NULL name becomes "".
   op->method = methodName != NULL ? methodName : u"";
   if (armed != 0) {
      FailOperation(op, (MI_Result)armed, u"");
   } else if (!Live(reinterpret_cast<SessionRecord *>(session->reserved2)->generation)) {
      FailOperation(op, MI_RESULT_FAILED, u"");
   } else if (callbacks != NULL) {
      FailOperation(op, MI_RESULT_NOT_SUPPORTED, u"");
   } else {
      // Reached only with no fault armed, a live session and no callbacks.
      InvokeMethod(op, namespaceName, className, methodName, inboundInstance, inboundProperties);
   }
}

// Sessions and instances made from the application have records of their own, so they are not
// freed here and need their own close or delete.
MI_Result ApplicationClose(MI_Application *application)
{
   WINSIM_LOCKED();
   DWORD armed = WinsimEnterCall("MI_Application_Close");
   AppRecord *record = reinterpret_cast<AppRecord *>(application->reserved2);
   if (Live(record->generation)) {
      WinsimCountClose(WINSIM_COUNT_MI_APPLICATION);
   }
   delete record;
   return (MI_Result)armed;
}

// NULL and "" mean this machine. Other names are compared without regard to case, so "LOCALHOST"
// passes too.
bool LocalDestination(const MI_Char *destination)
{
   if (destination == NULL || destination[0] == 0) {
      return true;
   }
   std::u16string name = Lower(destination);
   return name == u"localhost" || name == u"." || name == WinsimLowerCase(kServerName);
}

// *extendedError is only cleared, never filled. The session is zeroed before any check that can
// refuse, so after a failure its function table is NULL and no record hangs on it.
MI_Result ApplicationNewSession(MI_Application *application, const MI_Char *protocol,
                                const MI_Char *destination, MI_DestinationOptions *, MI_SessionCallbacks *callbacks,
                                MI_Instance **extendedError, MI_Session *session)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Text("protocol", protocol).Text("destination", destination);
   DWORD armed = WinsimEnterCallWith("MI_Application_NewSession", args.Str(), "");
   if (extendedError != NULL) {
      *extendedError = NULL;
   }
   if (session == NULL) {
      return MI_RESULT_INVALID_PARAMETER;
   }
   memset(session, 0, sizeof *session);
   if (armed != 0) {
      return (MI_Result)armed;
   }
   if (!Live(reinterpret_cast<AppRecord *>(application->reserved2)->generation)) {
      return MI_RESULT_FAILED;
   }
   // NULL leaves the choice of protocol open. Both named ones behave alike here, since there is no
   // transport behind them.
   if (protocol != NULL && Lower(protocol) != u"wmidcom" && Lower(protocol) != u"winrm") {
      return MI_RESULT_NOT_SUPPORTED;
   }
   if (callbacks != NULL) {
      return MI_RESULT_NOT_SUPPORTED;
   }
   if (!LocalDestination(destination)) {
      return MI_RESULT_FAILED;                   /* no other machine to reach */
   }
   SessionRecord *record = new SessionRecord{ Storage().generation };
   session->reserved2 = reinterpret_cast<ptrdiff_t>(record);
   session->ft = &kSessionFT;
   // Counted only once the session is filled, so a refused call leaves nothing to close.
   WinsimCountOpen(WINSIM_COUNT_MI_SESSION);
   return MI_RESULT_OK;
}

// Shared by both ways to make an instance, which differ in the name and argument text the gate
// sees. The instance belongs to the caller, who has to release it through InstanceDelete, and it
// starts without a namespace or elements.
MI_Result NewOwnedInstance(const char *operation, const WinsimArgs &args, MI_Application *application,
                           const std::u16string &className, MI_Instance **instance)
{
   WINSIM_LOCKED();
   DWORD armed = WinsimEnterCallWith(operation, args.Str(), "");
   if (instance == NULL) {
      return MI_RESULT_INVALID_PARAMETER;
   }
   *instance = NULL;
   if (armed != 0) {
      return (MI_Result)armed;
   }
   if (!Live(reinterpret_cast<AppRecord *>(application->reserved2)->generation)) {
      return MI_RESULT_FAILED;
   }
   // Also the way out for a NULL class name, which ApplicationNewInstance turns into an empty
   // text.
   if (className.empty()) {
      return MI_RESULT_INVALID_PARAMETER;
   }
   *instance = &NewInstanceRecord(className, true, NULL)->mi;
   WinsimCountOpen(WINSIM_COUNT_MI_INSTANCE);
   return MI_RESULT_OK;
}

/* NewInstance of the class "Parameters" is how MI_Application_NewParameterSet makes a method's
   parameters; the gate counts it under that call's name. */
MI_Result ApplicationNewInstance(MI_Application *application, const MI_Char *className, const MI_ClassDecl *,
                                 MI_Instance **instance)
{
   std::u16string name = className == NULL ? std::u16string() : std::u16string(className);
   // Compared exactly, so "parameters" counts as an ordinary class name.
   if (name == u"Parameters") {
      return NewOwnedInstance("MI_Application_NewParameterSet", WinsimArgs(), application, name, instance);
   }
   return NewOwnedInstance("MI_Application_NewInstance", WinsimArgs().Text("class", className), application,
                           name, instance);
}

/*
 * The entries the machine does not carry out: each answers MI_RESULT_NOT_SUPPORTED, with its out
 * arguments cleared; an operation they start delivers it at its first pull.
 */

MI_Result NotSupported(const char *entry)
{
   g_message("winsim: %s is not supported", entry);
   return MI_RESULT_NOT_SUPPORTED;
}

// Zeroes a pointer, number or whole handle struct alike, and skips an out argument the caller left
// NULL. A cleared handle has a NULL function table.
template <typename T> void Clear(T *out)
{
   if (out != NULL) {
      memset(out, 0, sizeof *out);
   }
}

// The caller gets a real, counted operation that already carries its failure. It has to be closed
// like any other, and the entry's name stands in as the method in the argument texts of its calls.
void StartUnsupported(const char *entry, MI_Operation *operation)
{
   NotSupported(entry);
   if (operation == NULL) {
      return;
   }
   WINSIM_LOCKED();
   OpRecord *op = StartOperation(operation, false);
   op->method = Ascii16(entry);
   FailOperation(op, MI_RESULT_NOT_SUPPORTED, u"");
}

MI_Result InstanceClone(const MI_Instance *, MI_Instance **newInstance)
{
   Clear(newInstance);
   return NotSupported("MI_Instance_Clone");
}
MI_Result InstanceDestruct(MI_Instance *) { return NotSupported("MI_Instance_Destruct"); }
MI_Result InstanceIsA(const MI_Instance *, const MI_ClassDecl *, MI_Boolean *flag)
{
   Clear(flag);
   return NotSupported("MI_Instance_IsA");
}
MI_Result InstanceGetClassName(const MI_Instance *, const MI_Char **className)
{
   Clear(className);
   return NotSupported("MI_Instance_GetClassName");
}
MI_Result InstanceSetNameSpace(MI_Instance *, const MI_Char *) { return NotSupported("MI_Instance_SetNameSpace"); }
MI_Result InstanceGetNameSpace(const MI_Instance *, const MI_Char **nameSpace)
{
   Clear(nameSpace);
   return NotSupported("MI_Instance_GetNameSpace");
}
MI_Result InstanceGetElementCount(const MI_Instance *, MI_Uint32 *count)
{
   Clear(count);
   return NotSupported("MI_Instance_GetElementCount");
}
MI_Result InstanceSetElement(MI_Instance *, const MI_Char *, const MI_Value *, MI_Type, MI_Uint32)
{
   return NotSupported("MI_Instance_SetElement");
}
MI_Result InstanceSetElementAt(MI_Instance *, MI_Uint32, const MI_Value *, MI_Type, MI_Uint32)
{
   return NotSupported("MI_Instance_SetElementAt");
}
MI_Result InstanceGetElementAt(const MI_Instance *, MI_Uint32, const MI_Char **name, MI_Value *, MI_Type *,
                               MI_Uint32 *)
{
   Clear(name);
   return NotSupported("MI_Instance_GetElementAt");
}
MI_Result InstanceClearElement(MI_Instance *, const MI_Char *) { return NotSupported("MI_Instance_ClearElement"); }
MI_Result InstanceClearElementAt(MI_Instance *, MI_Uint32) { return NotSupported("MI_Instance_ClearElementAt"); }
MI_Result InstanceGetServerName(const MI_Instance *, const MI_Char **name)
{
   Clear(name);
   return NotSupported("MI_Instance_GetServerName");
}
MI_Result InstanceSetServerName(MI_Instance *, const MI_Char *) { return NotSupported("MI_Instance_SetServerName"); }
MI_Result InstanceGetClass(const MI_Instance *, MI_Class **instanceClass)
{
   Clear(instanceClass);
   return NotSupported("MI_Instance_GetClass");
}

MI_Result ApplicationNewHostedProvider(MI_Application *, const MI_Char *, const MI_Char *, MI_MainFunction,
                                       MI_Instance **extendedError, MI_HostedProvider *provider)
{
   Clear(extendedError);
   Clear(provider);
   return NotSupported("MI_Application_NewHostedProvider");
}
MI_Result ApplicationNewDestinationOptions(MI_Application *, MI_DestinationOptions *options)
{
   Clear(options);
   return NotSupported("MI_Application_NewDestinationOptions");
}
MI_Result ApplicationNewOperationOptions(MI_Application *, MI_Boolean, MI_OperationOptions *options)
{
   Clear(options);
   return NotSupported("MI_Application_NewOperationOptions");
}
MI_Result ApplicationNewSubscriptionDeliveryOptions(MI_Application *, MI_SubscriptionDeliveryType,
                                                    MI_SubscriptionDeliveryOptions *options)
{
   Clear(options);
   return NotSupported("MI_Application_NewSubscriptionDeliveryOptions");
}
MI_Result ApplicationNewSerializer(MI_Application *, MI_Uint32, MI_Char *, MI_Serializer *serializer)
{
   Clear(serializer);
   return NotSupported("MI_Application_NewSerializer");
}
MI_Result ApplicationNewDeserializer(MI_Application *, MI_Uint32, MI_Char *, MI_Deserializer *deserializer)
{
   Clear(deserializer);
   return NotSupported("MI_Application_NewDeserializer");
}
MI_Result ApplicationNewInstanceFromClass(MI_Application *, const MI_Char *, const MI_Class *,
                                          MI_Instance **instance)
{
   Clear(instance);
   return NotSupported("MI_Application_NewInstanceFromClass");
}
MI_Result ApplicationNewClass(MI_Application *, const MI_ClassDecl *, const MI_Char *, const MI_Char *,
                              MI_Class **classObject)
{
   Clear(classObject);
   return NotSupported("MI_Application_NewClass");
}

MI_Result SessionGetApplication(MI_Session *, MI_Application *application)
{
   Clear(application);
   return NotSupported("MI_Session_GetApplication");
}
// Like the session entries below, it has no return value for the refusal, so it goes through
// StartUnsupported.
void SessionGetInstance(MI_Session *, MI_Uint32, MI_OperationOptions *, const MI_Char *, const MI_Instance *,
                        MI_OperationCallbacks *, MI_Operation *operation)
{
   StartUnsupported("MI_Session_GetInstance", operation);
}
void SessionModifyInstance(MI_Session *, MI_Uint32, MI_OperationOptions *, const MI_Char *, const MI_Instance *,
                           MI_OperationCallbacks *, MI_Operation *operation)
{
   StartUnsupported("MI_Session_ModifyInstance", operation);
}
void SessionCreateInstance(MI_Session *, MI_Uint32, MI_OperationOptions *, const MI_Char *, const MI_Instance *,
                           MI_OperationCallbacks *, MI_Operation *operation)
{
   StartUnsupported("MI_Session_CreateInstance", operation);
}
void SessionDeleteInstance(MI_Session *, MI_Uint32, MI_OperationOptions *, const MI_Char *, const MI_Instance *,
                           MI_OperationCallbacks *, MI_Operation *operation)
{
   StartUnsupported("MI_Session_DeleteInstance", operation);
}
void SessionQueryInstances(MI_Session *, MI_Uint32, MI_OperationOptions *, const MI_Char *, const MI_Char *,
                           const MI_Char *, MI_OperationCallbacks *, MI_Operation *operation)
{
   StartUnsupported("MI_Session_QueryInstances", operation);
}
void SessionAssociatorInstances(MI_Session *, MI_Uint32, MI_OperationOptions *, const MI_Char *,
                                const MI_Instance *, const MI_Char *, const MI_Char *, const MI_Char *,
                                const MI_Char *, MI_Boolean, MI_OperationCallbacks *, MI_Operation *operation)
{
   StartUnsupported("MI_Session_AssociatorInstances", operation);
}
void SessionReferenceInstances(MI_Session *, MI_Uint32, MI_OperationOptions *, const MI_Char *,
                               const MI_Instance *, const MI_Char *, const MI_Char *, MI_Boolean,
                               MI_OperationCallbacks *, MI_Operation *operation)
{
   StartUnsupported("MI_Session_ReferenceInstances", operation);
}
void SessionSubscribe(MI_Session *, MI_Uint32, MI_OperationOptions *, const MI_Char *, const MI_Char *,
                      const MI_Char *, const MI_SubscriptionDeliveryOptions *, MI_OperationCallbacks *,
                      MI_Operation *operation)
{
   StartUnsupported("MI_Session_Subscribe", operation);
}
void SessionGetClass(MI_Session *, MI_Uint32, MI_OperationOptions *, const MI_Char *, const MI_Char *,
                     MI_OperationCallbacks *, MI_Operation *operation)
{
   StartUnsupported("MI_Session_GetClass", operation);
}
void SessionEnumerateClasses(MI_Session *, MI_Uint32, MI_OperationOptions *, const MI_Char *, const MI_Char *,
                             MI_Boolean, MI_OperationCallbacks *, MI_Operation *operation)
{
   StartUnsupported("MI_Session_EnumerateClasses", operation);
}
void SessionTestConnection(MI_Session *, MI_Uint32, MI_OperationCallbacks *, MI_Operation *operation)
{
   StartUnsupported("MI_Session_TestConnection", operation);
}

MI_Result OperationCancel(MI_Operation *, MI_CancellationReason) { return NotSupported("MI_Operation_Cancel"); }
MI_Result OperationGetSession(MI_Operation *, MI_Session *session)
{
   Clear(session);
   return NotSupported("MI_Operation_GetSession");
}
MI_Result OperationGetIndication(MI_Operation *, const MI_Instance **instance, const MI_Char **bookmark,
                                 const MI_Char **machineID, MI_Boolean *moreResults, MI_Result *result,
                                 const MI_Char **errorMessage, const MI_Instance **completionDetails)
{
   Clear(instance);
   Clear(bookmark);
   Clear(machineID);
   Clear(moreResults);
   Clear(errorMessage);
   Clear(completionDetails);
   // Set by hand because clearing it would leave 0, which is MI_RESULT_OK.
   if (result != NULL) {
      *result = MI_RESULT_NOT_SUPPORTED;
   }
   return NotSupported("MI_Operation_GetIndication");
}
MI_Result OperationGetClass(MI_Operation *, const MI_Class **classResult, MI_Boolean *moreResults,
                            MI_Result *result, const MI_Char **errorMessage, const MI_Instance **completionDetails)
{
   Clear(classResult);
   Clear(moreResults);
   Clear(errorMessage);
   Clear(completionDetails);
   // Here too a cleared result would read as success.
   if (result != NULL) {
      *result = MI_RESULT_NOT_SUPPORTED;
   }
   return NotSupported("MI_Operation_GetClass");
}

/* The tables, in Windows' order. */
const MI_ApplicationFT kApplicationFT = {
   ApplicationClose, ApplicationNewSession, ApplicationNewHostedProvider, ApplicationNewInstance,
   ApplicationNewDestinationOptions, ApplicationNewOperationOptions, ApplicationNewSubscriptionDeliveryOptions,
   ApplicationNewSerializer, ApplicationNewDeserializer, ApplicationNewInstanceFromClass, ApplicationNewClass,
};
// Filled by position, so the order has to match the structure's members. Several entries share one
// signature, SessionModifyInstance and SessionCreateInstance for instance, and the compiler would
// not notice if they were swapped.
const MI_SessionFT kSessionFT = {
   SessionClose, SessionGetApplication, SessionGetInstance, SessionModifyInstance, SessionCreateInstance,
   SessionDeleteInstance, SessionInvoke, SessionEnumerateInstances, SessionQueryInstances,
   SessionAssociatorInstances, SessionReferenceInstances, SessionSubscribe, SessionGetClass,
   SessionEnumerateClasses, SessionTestConnection,
};
// OperationGetInstance is the one entry that delivers results; the indication and class pulls only
// report that they are not supported.
const MI_OperationFT kOperationFT = {
   OperationClose, OperationCancel, OperationGetSession, OperationGetInstance, OperationGetIndication,
   OperationGetClass,
};
// InstanceAddElement and InstanceSetElement share a signature, as do InstanceDestruct and
// InstanceDelete, so their places have to be checked by eye.
const MI_InstanceFT kInstanceFT = {
   InstanceClone, InstanceDestruct, InstanceDelete, InstanceIsA, InstanceGetClassName, InstanceSetNameSpace,
   InstanceGetNameSpace, InstanceGetElementCount, InstanceAddElement, InstanceSetElement, InstanceSetElementAt,
   InstanceGetElement, InstanceGetElementAt, InstanceClearElement, InstanceClearElementAt, InstanceGetServerName,
   InstanceSetServerName, InstanceGetClass,
};

} // namespace

} // namespace mi

using namespace mi;

/* The one exported entry of the management interface. */
MI_Result MI_Application_InitializeV1(MI_Uint32 flags, const MI_Char *applicationId, MI_Instance **extendedError,
                                      MI_Application *application)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Hex("flags", flags).Text("applicationId", applicationId);
   DWORD armed = WinsimEnterCallWith("MI_Application_InitializeV1", args.Str(), "");
   // Cleared before the first return, so the caller can test it after any outcome.
   if (extendedError != NULL) {
      *extendedError = NULL;
   }
   if (application == NULL) {
      return MI_RESULT_INVALID_PARAMETER;
   }
   // After a refusal the handle is all zero, with no function table and no record to free.
   memset(application, 0, sizeof *application);
   if (armed != 0) {
      return (MI_Result)armed;
   }
   // Comes after the armed code, so an injected fault is what the caller sees even with bad flags.
   if (flags != 0) {
      return MI_RESULT_INVALID_PARAMETER;
   }
   // Ties the application to the present machine: sessions and instances are refused through it
   // once the generation has changed. ApplicationClose frees the record.
   AppRecord *record = new AppRecord{ Storage().generation };
   application->reserved2 = reinterpret_cast<ptrdiff_t>(record);
   application->ft = &kApplicationFT;
   WinsimCountOpen(WINSIM_COUNT_MI_APPLICATION);
   return MI_RESULT_OK;
}
