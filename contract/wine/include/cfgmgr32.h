/*
 * cfgmgr32.h (Wine build) --
 *
 *    Wine's cfgmgr32.h, with the device tree calls the disk location uses that it does not
 *    declare, under their Windows signatures.
 */

#ifndef HALLIX_WINE_CFGMGR32_H
#define HALLIX_WINE_CFGMGR32_H

#include_next <cfgmgr32.h>
#include <devpropdef.h>

#ifndef CM_LOCATE_DEVNODE_NORMAL
#define CM_LOCATE_DEVNODE_NORMAL 0x00000000
#endif

#ifdef __cplusplus
extern "C" {
#endif
CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY *PropertyKey,
                                          DEVPROPTYPE *PropertyType, PBYTE PropertyBuffer,
                                          PULONG PropertyBufferSize, ULONG ulFlags);
#ifdef __cplusplus
}
#endif

#endif /* HALLIX_WINE_CFGMGR32_H */
