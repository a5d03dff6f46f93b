/*
 * handleText.h --
 *
 *    Inside the machine: how a call's argument text shows a handle.
 */

#ifndef WINSIM_HANDLE_TEXT_H
#define WINSIM_HANDLE_TEXT_H

#include <string>

/* A handle for a call's argument text: NULL, or its number in hexadecimal. */
std::string WinsimHandleText(const void *handle);

#endif /* WINSIM_HANDLE_TEXT_H */
