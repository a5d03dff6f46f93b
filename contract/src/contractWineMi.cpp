/*
 * contractWineMi.cpp --
 *
 *    Wine has no mi.dll. The Wine run covers the plug-in's registry-backed operations only,
 *    but the frame links the disk module; should a test reach the management interface
 *    there, that is a fault of the suite, and the program stops saying so.
 */

#include <stdio.h>
#include <stdlib.h>

#include "hallixPlatform.h"

MI_Result MI_Application_InitializeV1(MI_Uint32 flags, const MI_Char *applicationID, MI_Instance **extendedError,
                                      MI_Application *application)
{
   fprintf(stderr, "MI_Application_InitializeV1: the management interface is not part of the Wine run\n");
   abort();
}
