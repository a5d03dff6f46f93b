/*
 * hypervisor.h --
 *
 *    The stand-in hypervisor at the far end of the RPC channel: records every message (its
 *    bytes and byte count) and answers each with the next answer it was told, or else with its
 *    standing answer (an empty reply unless one was set). Each send passes winsim's fault gate
 *    as the platform call "RpcChannel_Send".
 */

#ifndef HOST_HYPERVISOR_H
#define HOST_HYPERVISOR_H

#include <string>
#include <vector>

#include "kvtools/rpcChannel.h"

struct HypervisorAnswer {
   enum Kind { EMPTY, REPLY, FAIL } kind = EMPTY;
   std::string text;   /* the reply (REPLY) or the error text (FAIL; empty = none) */
};

struct RpcRecord {
   std::string bytes;          /* exactly what was sent; bytes.size() is the byte count */
   HypervisorAnswer answer;    /* how it was answered */
};

/* Called for each message as it arrives, on the sender's thread. */
typedef void (*HypervisorObserver)(const RpcRecord &record, void *data);

struct Hypervisor;

Hypervisor *HypervisorNew(HypervisorObserver observer, void *observerData);
void HypervisorFree(Hypervisor *hv);
/* A channel whose peer is this hypervisor; RpcChannel_Destroy it before the hypervisor. */
RpcChannel *HypervisorOpenChannel(Hypervisor *hv);
/* The standing answer, asked for at each message that finds no queued answer. */
typedef HypervisorAnswer (*HypervisorStandingAnswer)(void *data);
void HypervisorSetStandingAnswer(Hypervisor *hv, HypervisorStandingAnswer answer, void *data);
/* Queues the answer to the next message that has none queued yet. */
void HypervisorQueueAnswer(Hypervisor *hv, const HypervisorAnswer &answer);
/* Every message so far, in arrival order. */
std::vector<RpcRecord> HypervisorMessages(Hypervisor *hv);
/* The printable form of an answer: reply "..." / send failed. */
std::string HypervisorDescribeAnswer(const HypervisorAnswer &answer);

#endif /* HOST_HYPERVISOR_H */
