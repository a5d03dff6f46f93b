/*
 * miRuntime.h --
 *
 *    Inside the management interface: the records behind the caller's MI structs, shared by
 *    the runtime (mi.cpp) and the storage provider that serves its one class (storage.cpp).
 *    The caller holds the machine lock.
 */

#ifndef WINSIM_MI_RUNTIME_H
#define WINSIM_MI_RUNTIME_H

#include <string>
#include <vector>

#include "storage.h"

namespace mi {

/* Internal records behind the caller's MI structs. */

struct Element {
   std::u16string name;
   MI_Type type;
   bool null;
   MI_Value value;            /* numbers; a text lives in `text` */
   std::u16string text;
};

struct Instance {
   MI_Instance mi;            /* mi.reserved[0] points back here */
   bool owned;                /* made by the caller, released by MI_Instance_Delete */
   unsigned generation;
   std::u16string className;
   std::vector<Element> elements;
   int disk = -1;             /* the disk it is, or a method's result is about; -1: none */
};

struct AppRecord {
   unsigned generation;
};

struct SessionRecord {
   unsigned generation;
};

struct OpRecord {
   unsigned generation;
   int disk = -1;             /* a method's disk; -1: none */
   std::u16string method;
   bool enumeration;
   bool keysOnly;
   MI_Result failure;         /* delivered at the pull */
   std::u16string failureText;
   size_t nextDisk;
   size_t endDisk;
   unsigned pulls;
   StoragePullFault pullFault;
   bool finished;             /* the final result was delivered */
   Instance *current;         /* the instance of the last enumeration pull */
   Instance *output;          /* a method's result instance */
   Instance *details;         /* completion details of a failure */
   std::u16string errorText;
};

/* The runtime (mi.cpp). */

extern const MI_Char kServerName[];
extern const StorageElementFault kNoFault;

Instance *RecordOf(const MI_Instance *instance);
/* Whether an object of this generation belongs to the machine as it is (not reset or rebooted). */
bool Live(unsigned generation);
std::u16string Lower(const MI_Char *text);
std::u16string Ascii16(const std::string &text);
Instance *NewInstanceRecord(const std::u16string &className, bool owned, const MI_Char *nameSpace);
void FreeInstance(Instance *record);
/* The element of this name (letter case aside), its index in *index; NULL for none. */
const Element *FindElement(const Instance *record, const MI_Char *name, MI_Uint32 *index);
void AddFaultedElement(Instance *record, const char16_t *name, MI_Type type, MI_Uint64 number,
                       const std::u16string &text, const StorageElementFault &fault);
std::u16string StandardErrorText(MI_Result result);
OpRecord *StartOperation(MI_Operation *operation, bool enumeration);
/* The failure the operation's first pull delivers; "" text: the standard one. */
void FailOperation(OpRecord *op, MI_Result result, const std::u16string &text);
void DeliverFailure(OpRecord *op, MI_Result result, const std::u16string &text);
/* "disk:N", or "" for -1. */
std::string DiskTarget(int disk);
std::string InstanceArg(const MI_Instance *instance);

/* The provider (storage.cpp). */

extern const MI_Char kStorageNamespace[];

/* Disk `index` as an enumeration delivers it. */
Instance *DiskInstance(size_t index, bool keysOnly);
MI_Result CheckClass(const MI_Char *namespaceName, const MI_Char *className);
/* Runs a method on its target disk; a refusal is left in the operation for its pull. */
void InvokeMethod(OpRecord *op, const MI_Char *namespaceName, const MI_Char *className,
                  const MI_Char *methodName, const MI_Instance *target, const MI_Instance *parameters);
int InvokedDisk(const MI_Instance *target);
int PulledDisk(OpRecord *op);

} // namespace mi

#endif /* WINSIM_MI_RUNTIME_H */
