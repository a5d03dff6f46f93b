/*
 * registryOptions.h --
 *
 *    hallix-sim's registry options: --registry FILE lays a customer's .reg export or hive file
 *    into the scenario's machine; --export-registry KEY FILE writes a key of the machine after
 *    the run as regedit would.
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
 * Takes "--export-registry KEY FILE" out of argv before the other options are parsed (it has
 * two arguments, which GOption does not give an option). False with *error when the two are
 * missing, given twice, or KEY is not HKEY_LOCAL_MACHINE or below it.
 */
bool RegistryExportTake(int *argc, char **argv, RegistryExport *request, std::string *error);

/*
 * Reads each file once, printing what it left out to `notes`, and adds it to the scenario's
 * machine after the machine's own "registryFiles", so every run of the scenario lays it in.
 * False with *error "FILE: place: what" for a file that cannot be read.
 */
bool RegistryFilesAdd(Scenario *scenario, const std::vector<std::string> &files, FILE *notes, std::string *error);

/* Writes the machine's key as the request asks; false with *error when it cannot. */
bool RegistryExportWrite(const RegistryExport &request, std::string *error);

#endif /* HOST_REGISTRY_OPTIONS_H */
