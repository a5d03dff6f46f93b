/*
 * kvtools/rpcChannel.h --
 *
 *    The RPC channel from the guest to the hypervisor. The daemon creates the channel with the
 *    peer that receives the messages (the hypervisor, or its stand-in); plug-ins only send.
 */

#ifndef KVTOOLS_RPC_CHANNEL_H
#define KVTOOLS_RPC_CHANNEL_H

#include <glib.h>
#include <stddef.h>

#if defined(_WIN32) && !defined(__WINE__)
/* A DLL on Windows: exported while it is built, imported by the host and the plug-ins. */
#if defined(KVTOOLS_BUILDING_DLL)
#define KVTOOLS_API extern "C" __declspec(dllexport)
#else
#define KVTOOLS_API extern "C" __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KVTOOLS_API extern "C" __attribute__((visibility("default")))
#else
#define KVTOOLS_API extern "C"
#endif

typedef struct RpcChannel RpcChannel;

/*
 * The peer's answer to one message of `length` bytes. Returns TRUE when the message was
 * delivered; *reply is then a new text (g_malloc, may be empty) or NULL for no reply text.
 * On FALSE *reply may hold an error text (g_malloc) or NULL.
 */
typedef gboolean (*RpcChannelPeer)(gpointer peerData, const char *data, size_t length, char **reply);

KVTOOLS_API RpcChannel *RpcChannel_Create(RpcChannelPeer peer, gpointer peerData);
KVTOOLS_API void RpcChannel_Destroy(RpcChannel *chan);

/*
 * Sends `dataLen` bytes. Non-zero on success, and *result is then a reply text, maybe empty.
 * On failure *result is the peer's error text or NULL; a NULL channel fails without a reply.
 * Reply texts are NUL-terminated, *resultLen is their length; free them with kv_free.
 * result and resultLen may be NULL.
 */
KVTOOLS_API gboolean RpcChannel_Send(RpcChannel *chan, const char *data, size_t dataLen, char **result,
                                     size_t *resultLen);

#endif /* KVTOOLS_RPC_CHANNEL_H */
