/*
 * config.cpp --
 *
 *    Configuration lookups, array wrapping and the library's release function.
 */

#include <stdlib.h>

#include "kvtools/kvtools.h"

gboolean KVTools_ConfigGetBoolean(GKeyFile *config, const char *group, const char *key, gboolean defValue)
{
   if (config == NULL || group == NULL || key == NULL) {
      return defValue;
   }
   GError *error = NULL;
   gboolean value = g_key_file_get_boolean(config, group, key, &error);
   if (error != NULL) {
      /* Absent, or present but not "true"/"false"/"1"/"0": the caller's default holds. */
      g_error_free(error);
      return defValue;
   }
   return value;
}

GArray *KVTools_WrapArray(gconstpointer first, guint elemSize, guint count)
{
   if (elemSize == 0 || (first == NULL && count != 0)) {
      return NULL;
   }
   GArray *array = g_array_sized_new(FALSE, FALSE, elemSize, count);
   g_array_append_vals(array, first, count);
   return array;
}

void kv_free(void *ptr)
{
   free(ptr);
}
