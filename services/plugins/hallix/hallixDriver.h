/*
 * hallixDriver.h --
 *
 *    Driver pre-configuration: the "enableHallix" option and its workflow, discovery of the
 *    driver's files and service state, file versions, and installation of the package.
 */

#ifndef HALLIX_DRIVER_H
#define HALLIX_DRIVER_H

#include "hallix.h"

#define HALLIX_DRIVERS_KEY "SOFTWARE\\Korvane, Inc.\\Korvane Drivers"
#define HALLIX_SERVICES_KEY_PREFIX "System\\CurrentControlSet\\Services\\"
#define HALLIX_REG_TEXT_SIZE 260
/* DIIRFLAG_FORCE_INF | DIIRFLAG_PRE_CONFIGURE_INF */
#define HALLIX_INSTALL_FLAGS 0x22

/* The three words of a valid option value, before they become the request's. */
typedef struct HallixOptionWords {
   char serviceName[HALLIX_SERVICE_NAME_SIZE];
   char secondArgument[HALLIX_ARGUMENT_SIZE];
   char thirdArgument[HALLIX_ARGUMENT_SIZE];
} HallixOptionWords;

gboolean HallixServerSetOption(gpointer src, HostContext *ctx, const gchar *option, const gchar *value,
                               gpointer data);
/* Splits an option value; true when it is valid. The request's record is not touched. */
gboolean HallixGetOptionArguments(const char *value, HallixOptionWords *words);

gboolean HallixGetDriverInfoFiles(DriverRecord *driver);
gboolean HallixGetDriverInstallPath(DriverRecord *driver);
void HallixGetDriverImagePath(DriverRecord *driver);
int32_t HallixGetDriverState(DriverRecord *driver);
/*
 * Whether a state found after a successful installation shows the pre-configuration holds: 4, 5
 * or 7, or a service that does not exist yet (the state test's serviceError 1060) for a driver
 * whose service did not exist before its installation. `found` is that of the record's last
 * state test.
 */
gboolean HallixDriverStillConfigured(const DriverRecord *driver, int32_t found);
gboolean HallixDriverIsDeleted(DriverRecord *driver);

DWORD HallixGetFileVersion(const char *path, FileVersion *version);
int HallixCompareFileVersion(const FileVersion *first, const FileVersion *second);

gboolean HallixInstallDriver(PluginState *state);
void HallixApiGetDllInfo(PluginState *state);

#endif /* HALLIX_DRIVER_H */
