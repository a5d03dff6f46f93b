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
/* "info", "warning", "debug", ... for a GLib log level. */
const char *TextLevelName(GLogLevelFlags level);
/* The level for a name of TextLevelName; FALSE for an unknown name. */
gboolean TextLevelFromName(const char *name, GLogLevelFlags *level);

#endif /* HOST_TEXT_UTIL_H */
