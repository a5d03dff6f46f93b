/*
 * registryTree.h --
 *
 *    Inside the registry: the tree of keys and values that registry.cpp keeps and answers the
 *    Reg* calls from, and what its machine-file section (registryFile.cpp) needs of it. The
 *    caller holds the machine lock.
 */

#ifndef WINSIM_REGISTRY_TREE_H
#define WINSIM_REGISTRY_TREE_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine.h"

constexpr size_t kRegMaxValueNameChars = 16383;

struct RegValue {
   std::u16string name;
   DWORD type;
   std::vector<BYTE> data;
};

struct RegNode {
   std::u16string name;
   std::u16string keyClass;
   bool isVolatile = false;
   bool deleted = false;
   RegNode *parent = NULL;                          /* NULL for the root and once deleted */
   std::vector<std::shared_ptr<RegNode>> subkeys;   /* sorted by upper-cased name, as a hive keeps them */
   std::vector<RegValue> values;                    /* creation order */
   /* Lower-cased name -> place in `values`, so a key with many values finds one at once. */
   std::unordered_map<std::u16string, size_t> valueIndex;
   FILETIME lastWrite = { 0, 0 };
   std::string path;                                /* UTF-8, relative to HKEY_LOCAL_MACHINE; keys are never renamed */
};

/* HKEY_LOCAL_MACHINE. */
std::shared_ptr<RegNode> RegRoot(void);

/*
 * Splits a subkey path at backslashes. A leading backslash or an empty component in the
 * middle is ERROR_BAD_PATHNAME as on Windows; one trailing backslash is accepted. A component
 * longer than 255 characters is ERROR_INVALID_PARAMETER (assumed; Windows caps key names at 255).
 */
LSTATUS RegSplitPath(const std::u16string &path, std::vector<std::u16string> *parts);
/* The key below `node` that `parts` name; NULL when there is none. */
std::shared_ptr<RegNode> RegWalk(std::shared_ptr<RegNode> node, const std::vector<std::u16string> &parts);
/*
 * Walks down `parts`, creating missing keys with the given options. Sets *created when the
 * last key is new. Fails with ERROR_CHILD_MUST_BE_VOLATILE for a non-volatile key under a
 * volatile one.
 */
LSTATUS RegCreatePath(std::shared_ptr<RegNode> node, const std::vector<std::u16string> &parts, bool isVolatile,
                      std::shared_ptr<RegNode> *result, bool *created);
/* Sets a value; an existing value keeps its place and the case of its name. */
void RegStoreValue(RegNode &key, const std::u16string &name, DWORD type, const std::vector<BYTE> &data);
/* Removes a key with everything below it; open handles to any of them see ERROR_KEY_DELETED. */
void RegRemoveTree(RegNode &key);
/* Removes a value; false when the key has none of that name. */
bool RegRemoveValue(RegNode &key, const std::u16string &name);

std::vector<BYTE> RegWideBytes(const std::u16string &text);
/* UTF-8 for the machine file and the call log. */
std::string RegUtf8(const std::u16string &text);

/* The type's name ("REG_SZ", ...); NULL for a type without one. */
const char *RegTypeName(DWORD type);

/* The "registry" section of the machine file. */
extern const char *const kRegistryMembers[];
void RegistrySave(JsonBuilder *builder);
bool RegistryLoad(JsonRead *read, const JsonAt &machine);

#endif /* WINSIM_REGISTRY_TREE_H */
