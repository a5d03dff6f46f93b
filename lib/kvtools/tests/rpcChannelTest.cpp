/* The RPC channel against a recording peer. */

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kvtools/kvtools.h"
#include "kvtools/rpcChannel.h"

namespace {

// Sends messages through a channel whose peer is a local function, and checks both what the peer
// got and what the sender gets back. A test sets the outcome and reply text in a FakePeer and
// passes its address as the peer data; FakePeerAnswer records the message and answers from those
// fields. The channel keeps only that address, so the FakePeer has to live as long as the channel
// is used. The remaining tests cover calls that must fail before the peer is reached.
struct FakePeer {
   std::vector<std::string> received;  /* each message with its exact bytes */
   gboolean delivered = TRUE;
   const char *reply = NULL;           /* NULL: the peer gives no reply text */
};

gboolean FakePeerAnswer(gpointer peerData, const char *data, size_t length, char **reply)
{
   FakePeer *peer = static_cast<FakePeer *>(peerData);
   // Built from pointer and length, so a NUL at the end of a message is stored and counts in later
   // comparisons.
   peer->received.emplace_back(data, length);
   *reply = peer->reply != NULL ? g_strdup(peer->reply) : NULL;
   return peer->delivered;
}

struct SendCase {
   gboolean delivered;
   const char *peerReply;
   gboolean expectedResult;
   const char *expectedReply;  /* NULL: no reply text */
};

class RpcChannelSend : public ::testing::TestWithParam<SendCase> {};

TEST_P(RpcChannelSend, PassesThePeersAnswer)
{
   const SendCase &c = GetParam();
   FakePeer peer;
   peer.delivered = c.delivered;
   peer.reply = c.peerReply;
   RpcChannel *chan = RpcChannel_Create(FakePeerAnswer, &peer);
   ASSERT_NE(chan, nullptr);

   char *reply = reinterpret_cast<char *>(0x1);  /* must be overwritten */
   // An arbitrary start value; a send without a reply text must still set it to 0.
   size_t replyLen = 12345;
   EXPECT_EQ(RpcChannel_Send(chan, "msg", 3, &reply, &replyLen), c.expectedResult);
   ASSERT_EQ(peer.received.size(), 1u);
   EXPECT_EQ(peer.received[0], "msg");
   if (c.expectedReply == NULL) {
      EXPECT_EQ(reply, nullptr);
      EXPECT_EQ(replyLen, 0u);
   } else {
      ASSERT_NE(reply, nullptr);
      EXPECT_STREQ(reply, c.expectedReply);
      EXPECT_EQ(replyLen, strlen(c.expectedReply));
   }
   // Releases the channel's own copy; the text made by g_strdup was already freed inside
   // RpcChannel_Send. In the row without a reply this passes NULL, which kv_free allows.
   kv_free(reply);
   RpcChannel_Destroy(chan);
}

INSTANTIATE_TEST_SUITE_P(Table, RpcChannelSend,
                         ::testing::Values(SendCase{ TRUE, "", TRUE, "" },
                                           SendCase{ TRUE, "1 ok", TRUE, "1 ok" },
                                           /* Delivered without a text: still a text, empty. */
                                           SendCase{ TRUE, NULL, TRUE, "" },
                                           SendCase{ FALSE, "Unknown command", FALSE, "Unknown command" },
                                           SendCase{ FALSE, NULL, FALSE, NULL }));

TEST(RpcChannel, SendsExactlyTheGivenBytes)
{
   FakePeer peer;
   peer.reply = "";
   RpcChannel *chan = RpcChannel_Create(FakePeerAnswer, &peer);
   const char text[] = "tools.capability.features 35=1";
   char *reply = NULL;
   // The text has 30 characters, so sizeof gives 31 and the peer must record 31 bytes here, then
   // 30 for the next send.
   EXPECT_TRUE(RpcChannel_Send(chan, text, sizeof text, &reply, NULL));  /* with the NUL */
   kv_free(reply);
   EXPECT_TRUE(RpcChannel_Send(chan, text, sizeof text - 1, NULL, NULL));  /* without */
   ASSERT_EQ(peer.received.size(), 2u);
   EXPECT_EQ(peer.received[0], std::string(text, sizeof text));
   EXPECT_EQ(peer.received[1], std::string(text));
   RpcChannel_Destroy(chan);
}

TEST(RpcChannel, NullChannelFailsWithoutReply)
{
   // A non-NULL start value proves that the outputs are cleared before the channel is checked.
   char *reply = reinterpret_cast<char *>(0x1);
   size_t replyLen = 7;
   EXPECT_FALSE(RpcChannel_Send(NULL, "msg", 3, &reply, &replyLen));
   EXPECT_EQ(reply, nullptr);
   EXPECT_EQ(replyLen, 0u);
}

TEST(RpcChannel, MissingDataIsNotSent)
{
   FakePeer peer;
   RpcChannel *chan = RpcChannel_Create(FakePeerAnswer, &peer);
   char *reply = NULL;
   // NULL data with a non-zero length is refused before the peer is called, so nothing is
   // recorded.
   EXPECT_FALSE(RpcChannel_Send(chan, NULL, 4, &reply, NULL));
   EXPECT_EQ(reply, nullptr);
   EXPECT_TRUE(peer.received.empty());
   RpcChannel_Destroy(chan);
}

TEST(RpcChannel, CreateNeedsAPeer)
{
   EXPECT_EQ(RpcChannel_Create(NULL, NULL), nullptr);
   RpcChannel_Destroy(NULL);
}

} // namespace
