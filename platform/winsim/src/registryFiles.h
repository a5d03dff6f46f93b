/*
 * registryFiles.h --
 *
 *    Inside the registry: the files Windows and its tools write a registry in (.reg exports in
 *    regFile.cpp, hive files in hiveFile.cpp). Each reader turns a file into a list of changes;
 *    the list is then laid into the machine as a whole, or, when any of it cannot be, not at all.
 */

#ifndef WINSIM_REGISTRY_FILES_H
#define WINSIM_REGISTRY_FILES_H

#include <deque>
#include <string>
#include <vector>

#include "registryTree.h"

/* One change a file makes, to a key of the file's list of keys. */
struct RegFileChange {
   enum Kind { CREATE_KEY, DELETE_KEY, SET_VALUE, DELETE_VALUE };
   Kind kind = CREATE_KEY;
   size_t key = 0;                      /* in RegFileContent::keys */
   std::u16string name;                 /* SET_VALUE, DELETE_VALUE; u"" is the default value */
   DWORD type = REG_NONE;               /* SET_VALUE */
   std::vector<BYTE> data;              /* SET_VALUE */
   size_t line = 0;                     /* where a .reg file says it, for a refusal; 0 in a hive */
};

/* A key of a file: the names below HKEY_LOCAL_MACHINE, or below an earlier key of the file. */
constexpr size_t kRegFileNoParent = (size_t)-1;
struct RegFileKey {
   size_t parent = kRegFileNoParent;    /* in RegFileContent::keys, before this one */
   std::vector<std::u16string> parts;
};

struct RegFileContent {
   /* Each key once for its values. */
   std::vector<RegFileKey> keys;
   /* In blocks: a customer's registry has millions, which one block would copy as it grows. */
   std::deque<RegFileChange> changes;
   std::vector<std::string> notes;      /* what was read and left out, one line each */
};

/*
 * Reads a .reg file's bytes (UTF-16LE with BOM, UTF-8 with or without BOM, or REGEDIT4 in the
 * machine's ANSI code page). False with *error "line L, column C: what" when it does not fit.
 */
bool RegFileParse(const std::string &bytes, RegFileContent *content, std::string *error);

/*
 * Reads a hive file through libhivex. False with *error naming the key that cannot be read.
 * The caller holds the machine lock.
 */
bool HiveFileRead(const char *path, RegFileContent *content, std::string *error);

/*
 * Lays the changes into the registry, all of them or, with *error "PLACE: what", none. Once
 * laid in, the changes are used up (the values' names and data moved into the registry). The
 * caller holds the machine lock.
 */
bool RegFileApply(RegFileContent *content, std::string *error);

/*
 * The notes of a load as the control API gives them: one line each, or NULL for none.
 * Stores through `notes` only when it is not NULL.
 */
void RegFileGiveNotes(const std::vector<std::string> &lines, char **notes);

#endif /* WINSIM_REGISTRY_FILES_H */
