/*
 * rpcChannel.cpp --
 *
 *    The guest-to-hypervisor channel: hands each message to the peer the daemon gave it and
 *    returns the peer's answer as a text of our own, so callers release it with kv_free.
 */

#include <stdlib.h>
#include <string.h>

#include "kvtools/kvtools.h"
#include "kvtools/rpcChannel.h"

struct RpcChannel {
   RpcChannelPeer peer;
   gpointer peerData;
   GMutex lock;  /* one message at a time: the main thread and pool threads may both send */
};

RpcChannel *RpcChannel_Create(RpcChannelPeer peer, gpointer peerData)
{
   if (peer == NULL) {
      return NULL;
   }
   RpcChannel *chan = g_new0(RpcChannel, 1);
   chan->peer = peer;
   chan->peerData = peerData;
   g_mutex_init(&chan->lock);
   return chan;
}

void RpcChannel_Destroy(RpcChannel *chan)
{
   if (chan == NULL) {
      return;
   }
   g_mutex_clear(&chan->lock);
   g_free(chan);
}

/* A malloc'd copy of the peer's text (NULL stays NULL unless an empty text is wanted). */
static char *RpcChannelCopyReply(const char *reply, gboolean emptyIfNone, size_t *length)
{
   *length = 0;
   if (reply == NULL && !emptyIfNone) {
      return NULL;
   }
   size_t len = reply != NULL ? strlen(reply) : 0;
   char *copy = static_cast<char *>(malloc(len + 1));
   if (copy == NULL) {
      return NULL;
   }
   if (len != 0) {
      memcpy(copy, reply, len);
   }
   copy[len] = '\0';
   *length = len;
   return copy;
}

gboolean RpcChannel_Send(RpcChannel *chan, const char *data, size_t dataLen, char **result, size_t *resultLen)
{
   if (result != NULL) {
      *result = NULL;
   }
   if (resultLen != NULL) {
      *resultLen = 0;
   }
   if (chan == NULL || (data == NULL && dataLen != 0)) {
      return FALSE;
   }

   char *peerReply = NULL;
   g_mutex_lock(&chan->lock);
   gboolean delivered = chan->peer(chan->peerData, data, dataLen, &peerReply);
   g_mutex_unlock(&chan->lock);

   /* A delivered message always has a reply text, maybe empty; a failure passes on the error text. */
   size_t len = 0;
   char *reply = RpcChannelCopyReply(peerReply, delivered, &len);
   g_free(peerReply);
   if (delivered && reply == NULL) {
      return FALSE;  /* out of memory for the copy */
   }
   if (result != NULL) {
      *result = reply;
   } else {
      free(reply);
   }
   if (resultLen != NULL) {
      *resultLen = len;
   }
   return delivered;
}
