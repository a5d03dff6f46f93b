/*
 * registryOptions.h --
 *
 *    hallix-sim's registry options: --registry FILE lays a customer's .reg export or hive file
 *    into the scenario's machine; --export-registry KEY=FILE (or --export-key KEY with
 *    --export-file FILE) writes a key of the machine after the run as regedit would.
 */

#ifndef HOST_REGISTRY_OPTIONS_H
#define HOST_REGISTRY_OPTIONS_H

#include <stdio.h>

#include <string>
#include <vector>

#include "scenario.h"

struct RegistryExport {
   bool asked = false;
   std::string key;     /* HKEY_LOCAL_MACHINE\... */
   std::string file;
};

/*
 * The request from the options' values (NULL: not given): `both` is --export-registry's
 * "KEY=FILE" (split at the first '='), `key` and `file` the two-option form. False with
 * *error when one form is incomplete, both are given, or KEY is not HKEY_LOCAL_MACHINE or
 * below it.
 */
bool RegistryExportParse(const char *both, const char *key, const char *file, RegistryExport *request,
                         std::string *error);

/*
 * The files a run reads: the scenario file (`path`, "" for the built-in one), the machine file
 * it names, and every registry file of the machine (those --registry added among them).
 */
std::vector<std::string> RegistryExportInputs(const std::string &path, const Scenario &scenario);

/* False with *error when the export would write over one of `inputs` (the same file by any name). */
bool RegistryExportSpares(const RegistryExport &request, const std::vector<std::string> &inputs,
                          std::string *error);

/*
 * Reads each file once, printing what it left out to `notes`, and adds it to the scenario's
 * machine after the machine's own "registryFiles", so every run of the scenario lays it in.
 * False with *error "FILE: place: what" for a file that cannot be read.
 */
bool RegistryFilesAdd(Scenario *scenario, const std::vector<std::string> &files, FILE *notes, std::string *error);

/* Writes the machine's key as the request asks; false with *error when it cannot. */
bool RegistryExportWrite(const RegistryExport &request, std::string *error);

#endif /* HOST_REGISTRY_OPTIONS_H */
