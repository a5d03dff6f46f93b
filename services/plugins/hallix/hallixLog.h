/*
 * hallixLog.h --
 *
 *    Logging in the domain "hallix". HallixLog takes printf formats and is checked by the
 *    compiler; HallixLogW also takes "%S" for a UTF-16 text (WCHAR *), printed as UTF-8 on
 *    every platform, and is used only for formats that hold "%S".
 */

#ifndef HALLIX_LOG_H
#define HALLIX_LOG_H

#include <glib.h>

#define HALLIX_LOG_DOMAIN "hallix"

void HallixLog(GLogLevelFlags level, const char *format, ...) G_GNUC_PRINTF(2, 3);
void HallixLogW(GLogLevelFlags level, const char *format, ...);

/* A text made by HallixLogW's formatter (g_free); for tests of the formatter. */
char *HallixFormatW(const char *format, ...);

#endif /* HALLIX_LOG_H */
