/*
 * serviceTable.h --
 *
 *    Inside the machine: the service manager's services as the driver installer sees them
 *    (services.cpp).
 */

#ifndef WINSIM_SERVICE_TABLE_H
#define WINSIM_SERVICE_TABLE_H

#include <string>

#include "winsim/win32.h"

/* Services as the installer sees them (names UTF-8). */
bool WinsimServiceExists(const std::string &name);
/* Creates the service with `type` when it does not exist. */
void WinsimServiceEnsure(const std::string &name, DWORD type);
void WinsimServiceSetImagePath(const std::string &name, const std::u16string &imagePath);

#endif /* WINSIM_SERVICE_TABLE_H */
