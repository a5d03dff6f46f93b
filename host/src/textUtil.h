/*
 * textUtil.h --
 *
 *    Small text helpers for printing: quoted texts with C escapes, so a NUL or a line break
 *    that was sent shows as \0 or \n.
 */

#ifndef HOST_TEXT_UTIL_H
#define HOST_TEXT_UTIL_H

#include <glib.h>

#include <string>

/* The bytes in double quotes with C escapes. */
std::string TextQuote(const std::string &bytes);
/*
 * The bytes as valid UTF-8 without NUL: each byte that is not part of a UTF-8 sequence, and
 * each NUL, becomes U+FFFD. *changed tells whether any did.
 */
std::string TextValidUtf8(const std::string &bytes, bool *changed);
/* The bytes as pairs of lower-case hexadecimal digits. */
std::string TextHex(const std::string &bytes);
/* "info", "warning", "debug", ... for a GLib log level. */
const char *TextLevelName(GLogLevelFlags level);
/* The level for a name of TextLevelName; FALSE for an unknown name. */
gboolean TextLevelFromName(const char *name, GLogLevelFlags *level);

#endif /* HOST_TEXT_UTIL_H */
