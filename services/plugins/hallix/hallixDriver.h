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

gboolean HallixServerSetOption(gpointer src, HostContext *ctx, const gchar *option, const gchar *value,
                               gpointer data);
gboolean HallixGetOptionArguments(const char *value, DriverRecord *driver);

gboolean HallixGetDriverInfoFiles(DriverRecord *driver);
gboolean HallixGetDriverInstallPath(DriverRecord *driver);
void HallixGetDriverImagePath(DriverRecord *driver);
int32_t HallixGetDriverState(DriverRecord *driver);
/*
 * Whether a state found after a successful installation shows the pre-configuration holds: 4, 5
 * or 7, or no service yet for a driver that had none before its installation.
 */
gboolean HallixDriverStillConfigured(const DriverRecord *driver, int32_t found);
gboolean HallixDriverIsDeleted(DriverRecord *driver);

DWORD HallixGetFileVersion(const char *path, FileVersion *version);
int HallixCompareFileVersion(const FileVersion *first, const FileVersion *second);

gboolean HallixInstallDriver(PluginState *state);
void HallixApiGetDllInfo(PluginState *state);

#endif /* HALLIX_DRIVER_H */
