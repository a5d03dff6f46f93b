/*
 * machine.cpp --
 *
 *    The machine itself: its lock, its components, the machine file, reboot, the call
 *    counter with fault injection, and the open counts.
 */

#include "machine.h"
#include "operations.h"

#include "winsim/winsim_sweep.h"

#include "jsonread/jsonRead.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <map>

namespace {

// Keeps the simulated machine's shared state and the gate that simulated calls pass.
// WinsimEnterCallWith logs a call, decides from the armed faults whether it fails, and returns 0
// or the code to fail with. Components register themselves in a sorted list, and reset, load, save
// and reboot walk that list in order. One recursive lock, taken through WinsimLockGuard, covers
// this state; its outermost release also runs the end hook and takes a pending power-loss
// snapshot. A sweep keeps a second log with its own numbering, so winsim_reset can run in the
// middle of one.
struct FaultArming {
   unsigned nth;      /* fails at this call of the operation, counted from arming */
   unsigned seen;     /* calls of the operation since arming */
   DWORD code;
   BOOL persistent;
};

struct CallRecord {
   std::string name;
   std::string args;
   std::string target;
   DWORD injected = 0;   /* the code a fault failed it with; 0 none */
};

/* A fault aimed at one target: the operation and the lower-cased target. */
typedef std::pair<std::string, std::u16string> TargetedOperation;

struct CallState {
   // A call's number is its index here plus one. callFaults and powerLossCall use the same
   // numbering, so they are dropped whenever this log is cleared.
   std::vector<CallRecord> log;                 /* every call, in order */
   std::map<std::string, unsigned> perOperation;
   std::map<std::string, FaultArming> faults;
   std::map<TargetedOperation, FaultArming> targetedFaults;
   std::map<unsigned, std::pair<std::string, DWORD>> callFaults;   /* call number: operation ("" any), code */
   unsigned powerLossCall = 0;                  /* call number in the log; 0 none */
};

/* A sweep's count, fault and power loss; winsim_reset leaves them alone. */
struct SweepState {
   bool active = false;
   std::vector<CallRecord> log;      /* every call since the start */
   unsigned failCall = 0;            /* 0: none */
   DWORD code = 0;
   unsigned powerLossCall = 0;       /* 0: none */
   bool snapshotPending = false;     /* the power-loss call is under way */
   char *snapshot = NULL;            /* the machine file when it completed (g_free) */
};

// Built on first use, as are the other function-local statics here, so it can be used whatever
// order the files' static initializers run in.
SweepState &Sweep()
{
   static SweepState sweep;
   return sweep;
}

/* Nesting of WinsimLockGuard on the thread holding the lock. */
int gLockDepth = 0;

// Both stay NULL until WinsimSetCallHooks; the lock guard tests each one before calling it.
WinsimCallHooks gCallHooks = { NULL, NULL };

std::vector<const WinsimComponent *> &Components()
{
   static std::vector<const WinsimComponent *> components;
   return components;
}

CallState &Calls()
{
   static CallState calls;
   return calls;
}

// Atomic because WinsimCountOpen and WinsimCountClose change them without taking the machine lock.
std::atomic<int> gCounts[WINSIM_COUNT_KINDS];

/* Windows 10 22H2 unless the machine file says otherwise. */
const WinsimMachineFacts kDefaultFacts = { 10, 0, 19045, 0, FALSE };

// The caller holds the lock. Zeroing the counts forgets whatever was still open, so a close that
// comes after this takes its count below zero.
void ResetAll()
{
   for (const WinsimComponent *component : Components()) {
      component->reset();
   }
   WinsimCountsZero();
}

/* The machine's own members: its Windows version and whether a storage driver changed. */

void ResetOs(void)
{
   WinsimFacts() = kDefaultFacts;
}

// The top-level names written here must be the ones in kOsMembers: LoadComponents refuses a member
// that no component lists, and a refused load is undone by reading saved text back.
void SaveOs(JsonBuilder *builder)
{
   const WinsimMachineFacts &facts = WinsimFacts();
   json_builder_set_member_name(builder, "os");
   json_builder_begin_object(builder);
   json_builder_set_member_name(builder, "major");
   json_builder_add_int_value(builder, facts.osMajor);
   json_builder_set_member_name(builder, "minor");
   json_builder_add_int_value(builder, facts.osMinor);
   json_builder_set_member_name(builder, "build");
   json_builder_add_int_value(builder, facts.osBuild);
   json_builder_set_member_name(builder, "servicePackMajor");
   json_builder_add_int_value(builder, facts.servicePackMajor);
   json_builder_end_object(builder);
   json_builder_set_member_name(builder, "storageDriverChanged");
   json_builder_add_boolean_value(builder, facts.storageDriverChanged);
}

// Reads into locals first and writes the four version facts only once all of them have passed, so
// a bad number leaves them unchanged. A member that is absent keeps its present value: after a
// reset, an "os" holding only build 22000 gives 10.0.22000.
bool LoadOs(JsonRead *read, const JsonAt &machine)
{
   WinsimMachineFacts &facts = WinsimFacts();
   JsonAt os = JsonReadMember(machine, "os");
   if (JsonReadPresent(os)) {
      const char *const names[] = { "major", "minor", "build", "servicePackMajor" };
      // Upper bounds by position, matching names. They are the limits of DWORD and WORD, so the
      // casts below lose nothing.
      const gint64 max[] = { G_MAXUINT32, G_MAXUINT32, G_MAXUINT32, G_MAXUINT16 };
      gint64 numbers[] = { facts.osMajor, facts.osMinor, facts.osBuild, facts.servicePackMajor };
      if (!JsonReadObject(read, os, std::vector<const char *>(std::begin(names), std::end(names)))) {
         return false;
      }
      for (size_t i = 0; i < G_N_ELEMENTS(names); i++) {
         if (!JsonReadOptionalInteger(read, JsonReadMember(os, names[i]), 0, max[i], &numbers[i])) {
            return false;
         }
      }
      facts.osMajor = (DWORD)numbers[0];
      facts.osMinor = (DWORD)numbers[1];
      facts.osBuild = (DWORD)numbers[2];
      facts.servicePackMajor = (WORD)numbers[3];
   }
   bool changed = facts.storageDriverChanged != FALSE;
   if (!JsonReadOptionalBool(read, JsonReadMember(machine, "storageDriverChanged"), &changed)) {
      return false;
   }
   facts.storageDriverChanged = changed;
   return true;
}

// Ends with NULL because LoadComponents walks it to the terminator.
const char *const kOsMembers[] = { "os", "storageDriverChanged", NULL };

/* The components of the machine file: all, or those named. */
std::vector<const WinsimComponent *> ComponentsNamed(const std::vector<std::string> *names)
{
   // The result follows the order of the component list, not of `names`, and a name that matches
   // no component is passed over without an error.
   std::vector<const WinsimComponent *> chosen;
   for (const WinsimComponent *component : Components()) {
      if (names == NULL || std::find(names->begin(), names->end(), component->name) != names->end()) {
         chosen.push_back(component);
      }
   }
   return chosen;
}

/*
 * Loads the components from a parsed machine file, refusing a top-level member that none of
 * them reads; *read gets the first refusal.
 */
bool LoadComponents(JsonNode *root, const std::vector<const WinsimComponent *> &components, JsonRead *read)
{
   JsonAt machine = JsonReadRoot(root, "");
   // Gathers the members of all the chosen components before any of them loads, so an unknown
   // member is refused before anything changes. When only some components are chosen, a member
   // that belongs to another one counts as unknown.
   std::vector<const char *> members;
   for (const WinsimComponent *component : components) {
      for (const char *const *member = component->members; member != NULL && *member != NULL; member++) {
         members.push_back(*member);
      }
   }
   bool ok = JsonReadObject(read, machine, members);
   // Stops at the first refusal. Components loaded before it keep what they read, so the callers
   // reset them.
   for (const WinsimComponent *component : components) {
      if (!ok) {
         break;
      }
      ok = component->load(read, machine);
   }
   return ok;
}

/* A machine file's text parsed strictly: its top-level object, or NULL with *error naming `file`. */
JsonNode *ParseMachineText(const char *text, size_t length, const std::string &file, std::string *error)
{
   // The caller owns the returned node and unrefs it.
   JsonNode *root = JsonReadParse(text, length, file, WINSIM_MACHINE_FILE_NESTING_LIMIT, error);
   if (root != NULL && !JSON_NODE_HOLDS_OBJECT(root)) {
      *error = file + ": expected an object at the top";
      json_node_unref(root);
      root = NULL;
   }
   return root;
}

/* Loads `components` from a machine file's text; *error names `file`, the line and the column. */
bool LoadComponentsText(const char *text, size_t length, const std::string &file,
                        const std::vector<const WinsimComponent *> &components, std::string *error)
{
   // Neither resets the components first nor cleans up after a refusal; WinsimLoadComponentsJson
   // does both around this call.
   JsonNode *root = ParseMachineText(text, length, file, error);
   if (root == NULL) {
      return false;
   }
   JsonRead read;
   bool ok = LoadComponents(root, components, &read);
   if (!ok) {
      *error = JsonReadLocated(text, length, file, read);
   }
   json_node_unref(root);
   return ok;
}

// Returns the text for the caller to g_free. Each component adds its own members to one shared
// top-level object, so a component's save must leave the builder inside that object.
char *SaveComponents(const std::vector<const WinsimComponent *> &components)
{
   WINSIM_LOCKED();
   JsonBuilder *builder = json_builder_new();
   json_builder_begin_object(builder);
   for (const WinsimComponent *component : components) {
      component->save(builder);
   }
   json_builder_end_object(builder);
   JsonGenerator *generator = json_generator_new();
   // This reference to the root belongs to this function, so it is released separately from the
   // builder and the generator.
   JsonNode *root = json_builder_get_root(builder);
   json_generator_set_root(generator, root);
   json_generator_set_pretty(generator, TRUE);
   char *text = json_generator_to_data(generator, NULL);
   json_node_unref(root);
   g_object_unref(generator);
   g_object_unref(builder);
   return text;
}

} // namespace

// Recursive because locked functions call one another: winsim_reset, for one, calls
// winsim_fault_clear, which locks again.
std::recursive_mutex &WinsimLock()
{
   static std::recursive_mutex lock;
   return lock;
}

// gLockDepth is touched only with the lock held, so it counts the nesting of the owning thread
// alone. The begin hook runs when the depth goes from 0 to 1; it is then raised to 2, so a guard
// taken inside the hook reaches 3 and does not start the hook again.
WinsimLockGuard::WinsimLockGuard()
{
   WinsimLock().lock();
   if (++gLockDepth == 1 && gCallHooks.begin != NULL) {
      gLockDepth++;           /* what the hook calls is no outermost call */
      gCallHooks.begin();
      gLockDepth--;
   }
}

// The order matters. The snapshot comes first, showing the machine as the outermost call leaves
// it, before the end hook or another thread can change anything. The depth is lowered before the
// unlock because the lock protects it.
WinsimLockGuard::~WinsimLockGuard()
{
   SweepState &sweep = Sweep();
   if (gLockDepth == 1 && sweep.snapshotPending) {
      sweep.snapshotPending = false;
      // Saving takes the guard again at depth 2, so it triggers neither this branch nor the hooks.
      sweep.snapshot = winsim_save_machine_json();
   }
   if (gLockDepth == 1 && gCallHooks.end != NULL) {
      gLockDepth++;
      gCallHooks.end();
      gLockDepth--;
   }
   gLockDepth--;
   WinsimLock().unlock();
}

// Uses the bare lock rather than the guard, so that swapping the hooks does not run the old begin
// hook and then the new end hook.
void WinsimSetCallHooks(const WinsimCallHooks &hooks)
{
   WinsimLock().lock();
   gCallHooks = hooks;
   WinsimLock().unlock();
}

char *WinsimSaveComponentsJson(const std::vector<std::string> &names)
{
   return SaveComponents(ComponentsNamed(&names));
}

bool WinsimLoadComponentsJson(const char *text, size_t length, const std::vector<std::string> &names,
                              std::string *error)
{
   WINSIM_LOCKED();
   std::vector<const WinsimComponent *> components = ComponentsNamed(&names);
   // Reset first, so that members absent from the text get their initial values instead of keeping
   // the old ones.
   for (const WinsimComponent *component : components) {
      component->reset();
   }
   bool ok = LoadComponentsText(text, length, "machine file", components, error);
   if (!ok) {
      // After a refusal the named components stand at their reset state, not at what they held
      // before the call; LoadMachineText, in contrast, restores the old state.
      for (const WinsimComponent *component : components) {
         component->reset();
      }
   }
   return ok;
}

WinsimMachineFacts &WinsimFacts()
{
   static WinsimMachineFacts facts = kDefaultFacts;
   return facts;
}

// Keeps the pointer, so the component must outlive the machine's use of it. The list is sorted
// again at each registration, and components of equal order stay in the order they registered.
// That order governs reset, load, save and reboot.
void WinsimRegisterComponent(const WinsimComponent *component)
{
   std::vector<const WinsimComponent *> &components = Components();
   components.push_back(component);
   std::stable_sort(components.begin(), components.end(),
                    [](const WinsimComponent *a, const WinsimComponent *b) { return a->order < b->order; });
}

namespace {

/* First: its members lead the saved file. */
WINSIM_COMPONENT(gOsComponent, "os", kOsMembers, 0, ResetOs, SaveOs, LoadOs, NULL);

} // namespace

namespace {

/* Counts a call toward an arming: its code when this call is one it fails, else 0. */
DWORD CountTowards(FaultArming &arming)
{
   // Counting starts at 1. With nth 3, the first two calls return 0 and the third returns the
   // code; the fourth and later ones return it only if the arming is persistent. With nth 0, a
   // persistent arming fails from the first call and a one-time arming does not match.
   arming.seen++;
   if (arming.seen == arming.nth || (arming.persistent && arming.seen > arming.nth)) {
      return arming.code;
   }
   return 0;
}

// Arming and lookup both build their key here, so "Disk:0" armed matches a call on "disk:0". The
// log keeps the target as the caller spelled it.
std::u16string TargetKey(const std::string &target)
{
   return WinsimLowerCase(WinsimUtf8ToUtf16(target.c_str()));
}

DWORD EnterCallFaults(CallState &calls);

} // namespace

// The gate: the caller goes on when it returns 0 and otherwise fails with the code. A caller
// should hold the lock guard across its whole operation. If it does not, the guard here is the
// outermost one, and a power-loss snapshot is taken as the gate returns, before the operation has
// done its work.
DWORD WinsimEnterCallWith(const char *operation, const std::string &args, const std::string &target)
{
   WINSIM_LOCKED();
   CallState &calls = Calls();
   // Logged before the faults are looked at, because EnterCallFaults reads the last record and
   // takes the log's size as the call's number.
   calls.log.push_back(CallRecord{ operation, args, target });
   unsigned &count = calls.perOperation[operation];
   if (count++ == 0 && WinsimFindOperation(operation) == NULL) {
      /* Checked at the first call of a name since the log was reset, which keeps it cheap. */
      g_error("winsim: a call of '%s' passed the call gate, which the operation table does not hold", operation);
   }
   DWORD code = EnterCallFaults(calls);
   // Filled in before the record is copied to the sweep's log, so that both logs hold the injected
   // code.
   calls.log.back().injected = code;
   SweepState &sweep = Sweep();
   if (sweep.active) {
      sweep.log.push_back(calls.log.back());
   }
   return code;
}

namespace {

/* The code the armed faults fail the call just logged with, or 0. */
DWORD EnterCallFaults(CallState &calls)
{
   const CallRecord &call = calls.log.back();
   const std::string &operation = call.name;
   const std::string &target = call.target;
   unsigned logged = (unsigned)calls.log.size();
   // Numbers start at 1, so a powerLossCall of 0 never matches. This only marks the snapshot; the
   // outermost guard takes it on release, once the call's effects are in place.
   if (logged == calls.powerLossCall) {
      Sweep().snapshotPending = true;
   }
   SweepState &sweep = Sweep();
   if (sweep.active) {
      // One more than the size, since the sweep's log receives this call only after this function
      // returns.
      unsigned number = (unsigned)sweep.log.size() + 1;
      if (number == sweep.powerLossCall) {
         sweep.snapshotPending = true;
      }
      if (number == sweep.failCall) {
         // Returns ahead of the other armings, so they neither fire for this call nor count it.
         return sweep.code;
      }
   }
   DWORD code = 0;
   // The key is built only when a targeted fault exists, which spares ordinary calls the
   // conversion.
   if (!calls.targetedFaults.empty() && !target.empty()) {
      auto aimed = calls.targetedFaults.find(TargetedOperation(operation, TargetKey(target)));
      if (aimed != calls.targetedFaults.end()) {
         code = CountTowards(aimed->second);
      }
   }
   auto it = calls.faults.find(operation);
   if (it != calls.faults.end()) {
      // Counted even when the targeted fault has already fired. With a one-time target fault (nth
      // 1, code 5) and a plain one (nth 2, code 32), the first call on that target fails with 5
      // and the operation's next call fails with 32.
      DWORD untargeted = CountTowards(it->second);
      code = code != 0 ? code : untargeted;
   }
   auto byNumber = calls.callFaults.find(logged);
   if (byNumber != calls.callFaults.end()) {
      // A fault armed by call number overrides both kinds above. An empty operation name matches
      // whatever call has the number.
      if (byNumber->second.first.empty() || byNumber->second.first == operation) {
         code = byNumber->second.second;
      }
      // Removed even when the operation did not match: the number has gone by and will not come
      // again in this log.
      calls.callFaults.erase(byNumber);
   }
   return code;
}

} // namespace

DWORD WinsimEnterCall(const char *operation)
{
   return WinsimEnterCallWith(operation, std::string(), std::string());
}

/* Argument texts. */

namespace {

// Builds "name=value" pairs joined by ", ". The reserve at the first pair saves growing the string
// for each later one.
void AddArg(std::string *text, const char *name, const std::string &value)
{
   if (text->empty()) {
      text->reserve(96);
   } else {
      *text += ", ";
   }
   *text += name;
   *text += '=';
   *text += value;
}

} // namespace

// The quotes tell a NULL pointer from a string that reads NULL. The content is not escaped, so a
// quote inside it appears as it is.
WinsimArgs &WinsimArgs::Text(const char *name, const char16_t *text)
{
   AddArg(&text_, name, text == NULL ? "NULL" : "\"" + WinsimUtf16ToUtf8(text) + "\"");
   return *this;
}

WinsimArgs &WinsimArgs::Text(const char *name, const char *text)
{
   AddArg(&text_, name, text == NULL ? "NULL" : "\"" + WinsimAnsiToUtf8(text) + "\"");
   return *this;
}

WinsimArgs &WinsimArgs::Hex(const char *name, unsigned long long value)
{
   // Filled from the end backwards: 0x2A writes 'a', then '2', then the prefix, giving "0x2a". The
   // longest result, 16 digits with "0x" and the terminator, takes 19 bytes.
   char digits[24];
   char *at = digits + sizeof digits;
   *--at = '\0';
   // Tests at the bottom so that zero still yields one digit, "0x0".
   do {
      *--at = "0123456789abcdef"[value & 0xF];
      value >>= 4;
   } while (value != 0);
   *--at = 'x';
   *--at = '0';
   AddArg(&text_, name, at);
   return *this;
}

WinsimArgs &WinsimArgs::Number(const char *name, unsigned long long value)
{
   AddArg(&text_, name, std::to_string(value));
   return *this;
}

// Records the value behind the pointer at the time of the call. Add it before the operation writes
// a new size there, or the log shows the output instead of the input.
WinsimArgs &WinsimArgs::Size(const char *name, const DWORD *size)
{
   AddArg(&text_, name, size == NULL ? "NULL" : std::to_string(*size));
   return *this;
}

// Shows only whether a pointer was given, since an address could differ from run to run and make
// logs hard to compare.
WinsimArgs &WinsimArgs::Pointer(const char *name, const void *pointer)
{
   AddArg(&text_, name, pointer == NULL ? "NULL" : "buffer");
   return *this;
}

WinsimArgs &WinsimArgs::Raw(const char *name, const std::string &value)
{
   AddArg(&text_, name, value);
   return *this;
}

// Disk 2 gives "disk:2", the spelling to use when arming a fault on that disk.
std::string WinsimDiskTarget(size_t disk)
{
   return "disk:" + std::to_string(disk);
}

void WinsimCountOpen(WinsimCountKind kind)
{
   gCounts[kind]++;
}

void WinsimCountClose(WinsimCountKind kind)
{
   gCounts[kind]--;
}

void WinsimCountsZero(void)
{
   for (std::atomic<int> &count : gCounts) {
      count = 0;
   }
}

/* Text helpers. */

std::u16string WinsimUtf8ToUtf16(const char *text)
{
   // NULL and malformed UTF-8 both come back as an empty string, so a caller cannot tell them from
   // empty text.
   if (text == NULL) {
      return std::u16string();
   }
   glong written = 0;
   gunichar2 *wide = g_utf8_to_utf16(text, -1, NULL, &written, NULL);
   if (wide == NULL) {
      return std::u16string();
   }
   std::u16string result(reinterpret_cast<const char16_t *>(wide), (size_t)written);
   g_free(wide);
   return result;
}

std::string WinsimUtf16ToUtf8(const char16_t *text)
{
   if (text == NULL) {
      return std::string();
   }
   /* Most texts here are ASCII, and every call's argument text passes here. */
   std::string ascii;
   // Copies while the text is ASCII and returns at the terminator. At the first other character
   // the copy is dropped and the whole text is converted from its start.
   size_t n = 0;
   for (; text[n] != 0 && text[n] < 0x80; n++) {
      ascii.push_back((char)text[n]);
   }
   if (text[n] == 0) {
      return ascii;
   }
   gchar *narrow = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text), -1, NULL, NULL, NULL);
   // Malformed UTF-16, such as a lone surrogate, yields an empty string even if ASCII came before
   // it.
   if (narrow == NULL) {
      return std::string();
   }
   std::string result(narrow);
   g_free(narrow);
   return result;
}

// Works on one UTF-16 unit at a time and leaves surrogates alone, so letters outside the basic
// plane keep their case. The length never changes, which WinsimEqualNoCase relies on when it
// compares sizes first.
std::u16string WinsimLowerCase(const std::u16string &text)
{
   std::u16string lower(text);
   for (char16_t &c : lower) {
      if (c < 0x80) {
         c = (char16_t)g_ascii_tolower((gchar)c);
      } else if (!(c >= 0xD800 && c <= 0xDFFF)) {
         c = (char16_t)g_unichar_tolower(c);
      }
   }
   return lower;
}

bool WinsimEqualNoCase(const std::u16string &a, const std::u16string &b)
{
   return a.size() == b.size() && WinsimLowerCase(a) == WinsimLowerCase(b);
}

/* Control. */

void winsim_reset(void)
{
   // A running sweep goes on counting across this, while the main call log starts again at 1.
   WINSIM_LOCKED();
   ResetAll();
   winsim_fault_clear();
   winsim_calls_reset();
}

namespace {

/*
 * The machine from a machine file's text, refusals naming `file`; a refused text leaves the
 * machine as it was. With `place`, a reader's refusal comes as its place and its words.
 */
BOOL LoadMachineText(const char *text, size_t length, const std::string &file, char **error, char **place = NULL)
{
   WINSIM_LOCKED();
   // The undo copy, taken before anything can change.
   char *before = winsim_save_machine_json();
   std::string refusal;
   // Parsed before the reset, so a syntax error leaves the machine untouched.
   JsonNode *root = ParseMachineText(text, length, file, &refusal);
   BOOL ok = FALSE;
   if (root != NULL) {
      ResetAll();
      JsonRead read;
      ok = LoadComponents(root, Components(), &read);
      if (!ok) {
         if (place != NULL && !read.named) {
            *place = g_strdup(read.place.c_str());
            // Where a place is given, the error text starts with it and a two-character separator:
            // a place of 8 characters drops the first 10.
            refusal = read.place.empty() ? read.error : read.error.substr(read.place.size() + 2);
         } else {
            refusal = JsonReadLocated(text, length, file, read);
         }
         // Clears what the components before the refusing one had already loaded, so the old state
         // is read back onto a clean machine.
         ResetAll();
         /* The machine's own saved text, not input: read back as it was written. */
         JsonParser *restore = json_parser_new();
         JsonRead ignored;
         if (json_parser_load_from_data(restore, before, -1, NULL)) {
            LoadComponents(json_parser_get_root(restore), Components(), &ignored);
         }
         g_object_unref(restore);
      }
      json_node_unref(root);
   }
   if (!ok && error != NULL) {
      *error = g_strdup(refusal.c_str());
   }
   g_free(before);
   return ok;
}

} // namespace

// The caller frees *error with g_free; it is NULL after a success. `error` itself may be NULL.
BOOL winsim_load_machine_json(const char *text, size_t length, char **error)
{
   if (error != NULL) {
      *error = NULL;
   }
   return LoadMachineText(text, length, "machine file", error);
}

// Both pointers must be valid here. *place stays NULL when the text fails to parse or when the
// refusal is reported by file, line and column instead.
BOOL winsim_load_machine_json_parts(const char *text, size_t length, char **place, char **error)
{
   *place = NULL;
   *error = NULL;
   return LoadMachineText(text, length, "machine file", error, place);
}

namespace {

std::string &MachineFileFolder()
{
   static std::string folder;
   return folder;
}

} // namespace

// Refers to the live string, which the next file load changes; copy it to keep it.
const std::string &WinsimMachineFileFolder(void)
{
   return MachineFileFolder();
}

BOOL winsim_load_machine_file(const char *path, char **error)
{
   gchar *contents = NULL;
   gsize length = 0;
   GError *readError = NULL;
   // The file is read before the lock is taken, so slow disk access does not hold up other
   // threads.
   if (!g_file_get_contents(path, &contents, &length, &readError)) {
      if (error != NULL) {
         *error = g_strdup_printf("%s: %s", path, readError->message);
      }
      g_error_free(readError);
      return FALSE;
   }
   WINSIM_LOCKED();
   gchar *folder = g_path_get_dirname(path);
   // The previous folder is put back after success and refusal alike, so a load nested in another
   // leaves the outer one its own folder. A path of "/tmp/m/a.json" sets "/tmp/m", and a bare file
   // name sets ".".
   std::string outer = MachineFileFolder();
   MachineFileFolder() = folder;
   g_free(folder);
   BOOL ok = LoadMachineText(contents, length, path, error);
   MachineFileFolder() = outer;
   g_free(contents);
   return ok;
}

char *winsim_save_machine_json(void)
{
   return SaveComponents(Components());
}

// The lock is held only while the text is made, not while it is written. g_file_set_contents
// writes a temporary file and renames it, so a failed write does not leave half a machine file at
// `path`.
BOOL winsim_save_machine_file(const char *path, char **error)
{
   char *text = winsim_save_machine_json();
   GError *writeError = NULL;
   BOOL ok = g_file_set_contents(path, text, -1, &writeError);
   if (!ok) {
      if (error != NULL) {
         *error = g_strdup_printf("%s: %s", path, writeError->message);
      }
      g_error_free(writeError);
   }
   g_free(text);
   return ok;
}

void winsim_reboot(void)
{
   WINSIM_LOCKED();
   for (const WinsimComponent *component : Components()) {
      // The reboot function is optional; a component without one keeps its state across the
      // reboot.
      if (component->reboot != NULL) {
         component->reboot();
      }
   }
   WinsimCountsZero();
}

// Changes only the facts. A later winsim_reset puts the defaults back, and so does a machine file
// load that does not give a version.
void winsim_set_os_version(DWORD major, DWORD minor, DWORD build, WORD servicePackMajor)
{
   WINSIM_LOCKED();
   WinsimMachineFacts &facts = WinsimFacts();
   facts.osMajor = major;
   facts.osMinor = minor;
   facts.osBuild = build;
   facts.servicePackMajor = servicePackMajor;
}

namespace {

/* A fault on a name the gate never sees would test nothing: refused, with what was meant. */
bool ArmableOperation(const char *operation, DWORD code)
{
   const WinsimOperation *row = WinsimFindOperation(operation);
   // This special code is accepted only for operations whose table row says they can fail without
   // setting the last error.
   if (row != NULL && code == WINSIM_FAULT_LAST_ERROR_KEPT && !row->failsKeepingLastError) {
      g_warning("winsim: no fault armed on '%s', which always sets the last error when it fails", operation);
      return false;
   }
   if (row != NULL) {
      return true;
   }
   char *suggestion = winsim_operation_suggest(operation);
   if (suggestion != NULL) {
      g_warning("winsim: no fault armed on '%s', which the machine does not count; did you mean %s?",
                operation != NULL ? operation : "(null)", suggestion);
   } else {
      g_warning("winsim: no fault armed on '%s', which the machine does not count",
                operation != NULL ? operation : "(null)");
   }
   g_free(suggestion);
   return false;
}

} // namespace

// Counting starts at the arming: with five calls already made, nth 2 fails the seventh. Arming an
// operation again replaces its earlier fault and restarts the count.
BOOL winsim_fault_arm(const char *operation, unsigned nth, DWORD code, BOOL persistent)
{
   WINSIM_LOCKED();
   if (!ArmableOperation(operation, code)) {
      return FALSE;
   }
   Calls().faults[operation] = FaultArming{ nth, 0, code, persistent };
   return TRUE;
}

BOOL winsim_fault_arm_target(const char *operation, const char *target, unsigned nth, DWORD code, BOOL persistent)
{
   WINSIM_LOCKED();
   // Without a target this is a plain fault on the operation. An empty target is stored but no
   // call meets it, because the gate looks up only calls that name a target.
   if (target == NULL) {
      return winsim_fault_arm(operation, nth, code, persistent);
   }
   if (!ArmableOperation(operation, code)) {
      return FALSE;
   }
   Calls().targetedFaults[TargetedOperation(operation, TargetKey(target))] = FaultArming{ nth, 0, code, persistent };
   return TRUE;
}

// A sweep's own fault and any armed power loss stay in place.
void winsim_fault_clear(void)
{
   WINSIM_LOCKED();
   Calls().faults.clear();
   Calls().targetedFaults.clear();
   Calls().callFaults.clear();
}

BOOL winsim_fault_arm_call(unsigned k, const char *operation, DWORD code)
{
   WINSIM_LOCKED();
   // Only a call still to come can be armed: with four logged, 5 is the lowest k. A code of 0 is
   // refused because the gate returns 0 for a call that goes ahead.
   if (k <= Calls().log.size() || code == 0 || code == WINSIM_FAULT_LAST_ERROR_KEPT ||
       (operation != NULL && !ArmableOperation(operation, code))) {
      return FALSE;
   }
   Calls().callFaults[k] = std::make_pair(std::string(operation != NULL ? operation : ""), code);
   return TRUE;
}

// Returns 0 both for a call that no fault failed and for a number outside the log.
DWORD winsim_call_fault(unsigned k)
{
   WINSIM_LOCKED();
   return k >= 1 && k <= Calls().log.size() ? Calls().log[k - 1].injected : 0;
}

// Counts in the main log and needs no sweep. Call k must still be to come, and 0 disarms. Any
// snapshot already taken is discarded, including one from a sweep, since both share the same slot.
void winsim_power_loss_at_call(unsigned k)
{
   WINSIM_LOCKED();
   Calls().powerLossCall = k;
   SweepState &sweep = Sweep();
   sweep.snapshotPending = false;
   g_free(sweep.snapshot);
   sweep.snapshot = NULL;
}

unsigned winsim_calls_total(void)
{
   WINSIM_LOCKED();
   return (unsigned)Calls().log.size();
}

unsigned winsim_calls_of(const char *operation)
{
   WINSIM_LOCKED();
   auto it = Calls().perOperation.find(operation);
   return it == Calls().perOperation.end() ? 0 : it->second;
}

namespace {

/* A member of the kth record (from 1) of a log; NULL past the end. */
const char *LogEntry(const std::vector<CallRecord> &log, unsigned k, std::string CallRecord::*member)
{
   // The pointer leads into the log record itself, so it holds only until the log grows or is
   // cleared.
   return k >= 1 && k <= log.size() ? (log[k - 1].*member).c_str() : NULL;
}

} // namespace

const char *winsim_call_name(unsigned k)
{
   WINSIM_LOCKED();
   return LogEntry(Calls().log, k, &CallRecord::name);
}

const char *winsim_call_args(unsigned k)
{
   WINSIM_LOCKED();
   return LogEntry(Calls().log, k, &CallRecord::args);
}

const char *winsim_call_target(unsigned k)
{
   WINSIM_LOCKED();
   return LogEntry(Calls().log, k, &CallRecord::target);
}

// Clears what is tied to call numbers. Faults armed by operation or target survive, with their
// counts.
void winsim_calls_reset(void)
{
   WINSIM_LOCKED();
   Calls().log.clear();
   Calls().perOperation.clear();
   Calls().callFaults.clear();
   Calls().powerLossCall = 0;
}

// Read without the lock: each number is whole, but other threads may open or close something
// between two of them.
WinsimOpenCounts winsim_open_counts(void)
{
   WinsimOpenCounts counts;
   counts.registryKeys = gCounts[WINSIM_COUNT_REGISTRY_KEY];
   counts.serviceHandles = gCounts[WINSIM_COUNT_SERVICE_HANDLE];
   counts.modules = gCounts[WINSIM_COUNT_MODULE];
   counts.miApplications = gCounts[WINSIM_COUNT_MI_APPLICATION];
   counts.miSessions = gCounts[WINSIM_COUNT_MI_SESSION];
   counts.miOperations = gCounts[WINSIM_COUNT_MI_OPERATION];
   counts.miInstances = gCounts[WINSIM_COUNT_MI_INSTANCE];
   counts.heapBlocks = gCounts[WINSIM_COUNT_HEAP_BLOCK];
   counts.events = gCounts[WINSIM_COUNT_EVENT];
   return counts;
}

int winsim_open_total(void)
{
   int total = 0;
   for (std::atomic<int> &count : gCounts) {
      total += count;
   }
   return total;
}

/* Sweeps. */

void winsim_sweep_start(unsigned failCall, DWORD code)
{
   WINSIM_LOCKED();
   // Clears the whole sweep state, including its power-loss call, so winsim_power_loss_after has
   // to come after this.
   winsim_sweep_stop();
   SweepState &sweep = Sweep();
   sweep.active = true;
   sweep.failCall = failCall;
   sweep.code = code;
}

void winsim_sweep_stop(void)
{
   WINSIM_LOCKED();
   SweepState &sweep = Sweep();
   // Freed before the assignment below overwrites the pointer. The sweep's log goes too, so read
   // its calls and snapshot before stopping.
   g_free(sweep.snapshot);
   sweep = SweepState();
}

unsigned winsim_sweep_calls(void)
{
   WINSIM_LOCKED();
   return (unsigned)Sweep().log.size();
}

const char *winsim_sweep_call_name(unsigned k)
{
   WINSIM_LOCKED();
   return LogEntry(Sweep().log, k, &CallRecord::name);
}

const char *winsim_sweep_call_args(unsigned k)
{
   WINSIM_LOCKED();
   return LogEntry(Sweep().log, k, &CallRecord::args);
}

const char *winsim_sweep_call_target(unsigned k)
{
   WINSIM_LOCKED();
   return LogEntry(Sweep().log, k, &CallRecord::target);
}

// Counts from 1 in the sweep's log and is looked at only while a sweep is active; 0 disarms.
void winsim_power_loss_after(unsigned k)
{
   WINSIM_LOCKED();
   SweepState &sweep = Sweep();
   sweep.powerLossCall = k;
   sweep.snapshotPending = false;
   g_free(sweep.snapshot);
   sweep.snapshot = NULL;
}

// A copy for the caller to g_free, or NULL while no snapshot has been taken.
char *winsim_power_loss_snapshot(void)
{
   WINSIM_LOCKED();
   return g_strdup(Sweep().snapshot);
}

DWORD winsim_enter_call(const char *operation)
{
   return WinsimEnterCall(operation);
}

DWORD winsim_enter_call_with(const char *operation, const char *args, const char *target)
{
   // NULL becomes empty text, since a std::string cannot be built from a null pointer.
   return WinsimEnterCallWith(operation, args != NULL ? args : "", target != NULL ? target : "");
}
