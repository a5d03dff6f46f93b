/*
 * winsim/cfgmgr32.h --
 *
 *    Configuration Manager of the simulated machine: device nodes, their parents and their
 *    properties, under the Windows names, with Configuration Manager's result codes.
 */

#ifndef WINSIM_CFGMGR32_H
#define WINSIM_CFGMGR32_H

#include "winsim/win32.h"

/* A device node is handled as a plain 32-bit number, not a pointer: it is copied by value, and no
   call here closes it. */
typedef DWORD DEVINST;
typedef DEVINST *PDEVINST;
typedef DWORD DEVNODE;
typedef WCHAR *DEVINSTID_W;
typedef DWORD CONFIGRET;
typedef ULONG DEVPROPTYPE;
typedef DEVPROPTYPE *PDEVPROPTYPE;
typedef ULONG DEVPROPID;

typedef struct _GUID {
   uint32_t Data1;
   uint16_t Data2;
   uint16_t Data3;
   uint8_t Data4[8];
} GUID;

/* Both parts identify a property. The two keys above the calls share one fmtid and differ only in
   pid (23 and 30), so comparing the GUID alone would confuse them. */
typedef struct _DEVPROPKEY {
   GUID fmtid;
   DEVPROPID pid;
} DEVPROPKEY;

#define DEVPROP_TYPE_EMPTY   0x00000000
#define DEVPROP_TYPE_UINT32  0x00000007
#define DEVPROP_TYPE_STRING  0x00000012

/* {A45C254E-DF1C-4EFD-8020-67D146A850E0}, 23 and 30. */
static const DEVPROPKEY DEVPKEY_Device_BusNumber = {
   { 0xa45c254e, 0xdf1c, 0x4efd, { 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0 } }, 23 };
/* Static in a header, so every source file that includes it has its own copy: compare keys by
   content, not by address. */
static const DEVPROPKEY DEVPKEY_Device_Address = {
   { 0xa45c254e, 0xdf1c, 0x4efd, { 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0 } }, 30 };

#define CM_LOCATE_DEVNODE_NORMAL   0x00000000
#define CM_LOCATE_DEVNODE_PHANTOM  0x00000001

/* These codes have a numbering of their own and must not be tested against the ERROR_ constants: 5
   is CR_INVALID_DEVNODE here, but ERROR_ACCESS_DENIED in win32.h. */
#define CR_SUCCESS              0x00000000
#define CR_DEFAULT              0x00000001
#define CR_OUT_OF_MEMORY        0x00000002
#define CR_INVALID_POINTER      0x00000003
#define CR_INVALID_FLAG         0x00000004
#define CR_INVALID_DEVNODE      0x00000005
#define CR_INVALID_DEVINST      CR_INVALID_DEVNODE
#define CR_NO_SUCH_DEVNODE      0x0000000D
#define CR_NO_SUCH_DEVINST      CR_NO_SUCH_DEVNODE
#define CR_FAILURE              0x00000013
#define CR_NO_SUCH_VALUE        0x00000025
#define CR_BUFFER_SMALL         0x0000001A
#define CR_INVALID_DEVICE_ID    0x0000001E
#define CR_ACCESS_DENIED        0x00000033

WINSIM_API CONFIGRET WINAPI CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags);
WINSIM_API CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
/* The value comes back as raw bytes, so check PropertyType before reading the buffer as a number
   or as UTF-16 text. */
WINSIM_API CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY *PropertyKey,
                                                     DEVPROPTYPE *PropertyType, PBYTE PropertyBuffer,
                                                     PULONG PropertyBufferSize, ULONG ulFlags);

#endif /* WINSIM_CFGMGR32_H */
