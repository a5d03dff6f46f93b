/*
 * handleText.cpp --
 *
 *    Handles in the call log's argument texts.
 */

#include "handleText.h"

#include <glib.h>

std::string WinsimHandleText(const void *handle)
{
   char number[24];
   g_snprintf(number, sizeof number, "0x%" G_GINTPTR_MODIFIER "x", (guintptr)handle);
   return handle == NULL ? "NULL" : number;
}
