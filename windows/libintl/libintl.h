/*
 * libintl.h --
 *
 *    The gettext family for a build without translations: each call returns the message it
 *    is given (the singular or plural form by n), and the domain calls remember nothing.
 */

#ifndef HALLIX_LIBINTL_H
#define HALLIX_LIBINTL_H

#include <locale.h>

/* The category of messages, which Windows' locale.h does not name. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Each returns one of its messages, so a format given through it is checked as the message. */
#if defined(__GNUC__)
#define HALLIX_INTL_FORMAT_ARG(n) __attribute__((__format_arg__(n)))
#else
#define HALLIX_INTL_FORMAT_ARG(n)
#endif

char *gettext(const char *msgid) HALLIX_INTL_FORMAT_ARG(1);
char *dgettext(const char *domain, const char *msgid) HALLIX_INTL_FORMAT_ARG(2);
char *dcgettext(const char *domain, const char *msgid, int category) HALLIX_INTL_FORMAT_ARG(2);
char *ngettext(const char *msgid, const char *msgidPlural, unsigned long n)
   HALLIX_INTL_FORMAT_ARG(1) HALLIX_INTL_FORMAT_ARG(2);
char *dngettext(const char *domain, const char *msgid, const char *msgidPlural, unsigned long n)
   HALLIX_INTL_FORMAT_ARG(2) HALLIX_INTL_FORMAT_ARG(3);
char *dcngettext(const char *domain, const char *msgid, const char *msgidPlural, unsigned long n,
                 int category) HALLIX_INTL_FORMAT_ARG(2) HALLIX_INTL_FORMAT_ARG(3);
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dirname);
char *bind_textdomain_codeset(const char *domain, const char *codeset);

#ifdef __cplusplus
}
#endif

#endif /* HALLIX_LIBINTL_H */
