/*
 * libintl.c --
 *
 *    No translations: the messages come back unchanged.
 */

#include "libintl.h"

#include <stddef.h>

char *
gettext(const char *msgid)
{
   return (char *)msgid;
}

char *
dgettext(const char *domain, const char *msgid)
{
   return (char *)msgid;
}

char *
dcgettext(const char *domain, const char *msgid, int category)
{
   return (char *)msgid;
}

char *
ngettext(const char *msgid, const char *msgidPlural, unsigned long n)
{
   return (char *)(n == 1 ? msgid : msgidPlural);
}

char *
dngettext(const char *domain, const char *msgid, const char *msgidPlural, unsigned long n)
{
   return ngettext(msgid, msgidPlural, n);
}

char *
dcngettext(const char *domain, const char *msgid, const char *msgidPlural, unsigned long n,
           int category)
{
   return ngettext(msgid, msgidPlural, n);
}

/* The current domain, which a NULL argument asks for; "messages" is gettext's default. */
char *
textdomain(const char *domain)
{
   return (char *)(domain != NULL ? domain : "messages");
}

/* No catalogue folder is kept; a NULL dirname asks for it and gets none. */
char *
bindtextdomain(const char *domain, const char *dirname)
{
   return (char *)dirname;
}

char *
bind_textdomain_codeset(const char *domain, const char *codeset)
{
   return (char *)codeset;
}
