/*
 * hallixLog.h --
 *
 *    Logging in the domain "hallix". HallixLog takes printf formats and is checked by the
 *    compiler; HallixLogW also takes "%S" for a UTF-16 text (WCHAR *), printed as UTF-8 on
 *    every platform, and is used only for formats that hold "%S". A "%S" takes no '*' width
 *    or precision.
 */

#ifndef HALLIX_LOG_H
#define HALLIX_LOG_H

#include <glib.h>

#define HALLIX_LOG_DOMAIN "hallix"

/*
 * Where WCHAR is wchar_t (Windows, and Wine's headers under wineg++, which say so with
 * WINE_UNICODE_NATIVE), printf's "%S" takes a WCHAR text, so the compiler checks these formats
 * too. Elsewhere WCHAR is char16_t and only HallixLog's formats are checked.
 */
#if defined(_WIN32) && (!defined(__WINE__) || defined(WINE_UNICODE_NATIVE))
#define HALLIX_PRINTF_W(formatArg, firstArg) G_GNUC_PRINTF(formatArg, firstArg)
#else
#define HALLIX_PRINTF_W(formatArg, firstArg)
#endif

void HallixLog(GLogLevelFlags level, const char *format, ...) G_GNUC_PRINTF(2, 3);
void HallixLogW(GLogLevelFlags level, const char *format, ...) HALLIX_PRINTF_W(2, 3);

/* A text made by HallixLogW's formatter (g_free); for tests of the formatter. */
char *HallixFormatW(const char *format, ...) HALLIX_PRINTF_W(1, 2);

#endif /* HALLIX_LOG_H */
