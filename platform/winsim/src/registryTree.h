/*
 * registryTree.h --
 *
 *    Inside the registry: the tree of keys and values that registry.cpp keeps and answers the
 *    Reg* calls from, and what its machine-file section (registryFile.cpp) needs of it. The
 *    tree itself is registryNode.cpp. The caller holds the machine lock.
 *
 *    A key's subkeys and values are each one list: a vector in enumeration order (subkeys by
 *    upper-cased name, values in creation order) that may hold holes and, for subkeys, an
 *    unsorted tail, both put right at the next access by place; and, once a list is longer than
 *    a few, a hash index by upper-cased name. So a lookup, an insertion and a removal take
 *    constant time, and a load of n keys takes time linear in n (n log n for keys given out of
 *    order). Nothing here recurses: a tree of any depth is walked, saved and freed with a stack.
 */

#ifndef WINSIM_REGISTRY_TREE_H
#define WINSIM_REGISTRY_TREE_H

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "machine.h"

/* Windows' limits: characters of a key name, of a value name, and levels below HKEY_LOCAL_MACHINE. */
constexpr size_t kRegMaxKeyNameChars = 255;
constexpr size_t kRegMaxValueNameChars = 16383;
constexpr size_t kRegMaxDepth = 512;
/* The new levels one RegCreateKeyEx may make. */
constexpr size_t kRegMaxLevelsPerCreate = 32;

/* Names compare as Windows compares them: unit by unit, upper-cased. */
char16_t RegFoldUnit(char16_t c);
int RegFoldCompare(std::u16string_view a, std::u16string_view b);
struct RegFoldHash {
   size_t operator()(std::u16string_view name) const;
};
struct RegFoldEqual {
   bool operator()(std::u16string_view a, std::u16string_view b) const;
};

struct RegValue {
   std::u16string name;
   DWORD type;
   std::vector<BYTE> data;
   size_t slot = 0;                 /* its place in the key's list */
};

struct RegNode;

/*
 * A list of named entries owned through P (a shared_ptr or unique_ptr of T), with an index by
 * upper-cased name and removal in constant time. `Sorted` lists enumerate in name order.
 */
template <typename T, typename P, bool Sorted>
class RegNamedList {
public:
   RegNamedList() = default;
   RegNamedList(const RegNamedList &) = delete;
   RegNamedList &operator=(const RegNamedList &) = delete;

   size_t size() const { return items_.size() - holes_; }
   bool empty() const { return size() == 0; }
   /* The entry at a place in enumeration order. */
   T &at(size_t i) const { Settle(); return *items_[i]; }
   T *Find(std::u16string_view name) const;
   /* Adds an entry whose name the list does not hold yet. */
   T &Add(P item);
   /* Takes an entry out; the list gives up its owner. */
   P Remove(T &item);
   /* Takes every entry out, in no particular order. */
   std::vector<P> TakeAll();

   /* Enumeration order; the list must not change during the walk. */
   class Iterator {
   public:
      explicit Iterator(const P *at) : at_(at) {}
      T &operator*() const { return **at_; }
      Iterator &operator++() { ++at_; return *this; }
      bool operator!=(const Iterator &other) const { return at_ != other.at_; }
   private:
      const P *at_;
   };
   Iterator begin() const { Settle(); return Iterator(items_.data()); }
   Iterator end() const { Settle(); return Iterator(items_.data() + items_.size()); }
   /* The owner of an entry (for subkeys, what a handle keeps); a slot stays right until Settle moves it. */
   const P &Owner(const T &item) const { return items_[item.slot]; }

private:
   void Settle() const;

   using Index = std::unordered_map<std::u16string_view, T *, RegFoldHash, RegFoldEqual>;
   mutable std::vector<P> items_;
   mutable size_t holes_ = 0;
   mutable size_t sorted_ = 0;      /* the first entries are in name order (Sorted lists) */
   std::unique_ptr<Index> index_;   /* made once the list is longer than a few entries */
};

using RegSubkeys = RegNamedList<RegNode, std::shared_ptr<RegNode>, true>;
using RegValues = RegNamedList<RegValue, std::unique_ptr<RegValue>, false>;

struct RegNode {
   std::u16string name;
   std::u16string keyClass;
   bool isVolatile = false;
   bool deleted = false;
   unsigned depth = 0;                  /* levels below HKEY_LOCAL_MACHINE */
   size_t slot = 0;                     /* its place in the parent's list */
   RegNode *parent = NULL;              /* NULL for the root and once deleted */
   RegSubkeys subkeys;                  /* by upper-cased name, as a hive keeps them */
   RegValues values;                    /* creation order */
   FILETIME lastWrite = { 0, 0 };

   RegNode() = default;
   RegNode(const RegNode &) = delete;
   RegNode &operator=(const RegNode &) = delete;
   /* Frees what is below without recursing; keys a handle still holds are left deleted. */
   ~RegNode();
};

/* HKEY_LOCAL_MACHINE (on the Win32 back end, the tree a load or a save goes through). */
std::shared_ptr<RegNode> RegRoot(void);

/* The names from HKEY_LOCAL_MACHINE down to the key, joined by backslashes ("" for the root). */
std::u16string RegKeyPath(const RegNode &node);

/*
 * Splits a subkey path at backslashes. A leading backslash or an empty component in the
 * middle is ERROR_BAD_PATHNAME as on Windows; one trailing backslash is accepted. A component
 * longer than 255 characters is ERROR_INVALID_PARAMETER (assumed; Windows caps key names at 255).
 */
LSTATUS RegSplitPath(const std::u16string &path, std::vector<std::u16string> *parts);
/* The key below `node` that `parts` name; NULL when there is none. */
std::shared_ptr<RegNode> RegWalk(std::shared_ptr<RegNode> node, const std::vector<std::u16string> &parts);
/* The subkey of that name, or NULL. */
RegNode *RegFindSubkey(const RegNode &node, std::u16string_view name);
/*
 * Walks down `parts`, creating missing keys with the given options. Sets *created when the
 * last key is new. Fails with ERROR_CHILD_MUST_BE_VOLATILE for a non-volatile key under a
 * volatile one, and with ERROR_INVALID_PARAMETER for a key deeper than kRegMaxDepth (assumed:
 * Windows documents the depth, not the code).
 */
LSTATUS RegCreatePath(std::shared_ptr<RegNode> node, const std::vector<std::u16string> &parts, bool isVolatile,
                      std::shared_ptr<RegNode> *result, bool *created);
/* Sets a value; an existing value keeps its place and the case of its name. */
void RegStoreValue(RegNode &key, const std::u16string &name, DWORD type, const std::vector<BYTE> &data);
/* The same, taking the name and the data. */
void RegStoreValue(RegNode &key, std::u16string &&name, DWORD type, std::vector<BYTE> &&data);
/* The value of that name, or NULL. */
RegValue *RegFindValue(const RegNode &key, std::u16string_view name);
/* Removes a key with everything below it; open handles to any of them see ERROR_KEY_DELETED. */
void RegRemoveTree(RegNode &key);
/* Removes a value; false when the key has none of that name. */
bool RegRemoveValue(RegNode &key, const std::u16string &name);
/* Removes every value. */
void RegClearValues(RegNode &key);

/* The time now, as a key's last write time. */
FILETIME RegNow(void);

std::vector<BYTE> RegWideBytes(const std::u16string &text);
/* UTF-8 for the call log and messages (a unit UTF-8 cannot carry becomes U+FFFD). */
std::string RegUtf8(const std::u16string &text);
/* True when RegUtf8 gives a text that reads back as exactly these units (no NUL, no lone surrogate). */
bool RegUtf8Exact(const std::u16string &text);

/* The type's name ("REG_SZ", ...); NULL for a type without one. */
const char *RegTypeName(DWORD type);

/* The "registry" section of the machine file. */
extern const char *const kRegistryMembers[];
void RegistrySave(JsonBuilder *builder);
bool RegistryLoad(JsonRead *read, const JsonAt &machine);

#endif /* WINSIM_REGISTRY_TREE_H */
