/*
 * hypervisor.cpp --
 *
 *    Messages may come from the main thread and from pool threads, so the record is locked.
 */

#include "hypervisor.h"

#include <deque>

#include "textUtil.h"
#include "winsim/winsim_sweep.h"

// Plays the peer of an RPC channel: a send passes the fault gate, takes an answer, is recorded and
// shown to the observer, then returns as that answer says. Queued answers go first, in order, then
// the standing callback, then an empty reply. The lock covers the queue, the record and the
// standing pair; the observer is set before the object is handed out and not changed afterwards.
struct Hypervisor {
   GMutex lock;
   std::deque<HypervisorAnswer> answers;
   std::vector<RpcRecord> messages;
   HypervisorObserver observer;
   void *observerData;
   HypervisorStandingAnswer standing = NULL;
   void *standingData = NULL;
};

static gboolean HypervisorPeer(gpointer peerData, const char *data, size_t length, char **reply)
{
   Hypervisor *hv = static_cast<Hypervisor *>(peerData);
   /* The send is a platform call like the machine's own, so a fault sweep can fail it. */
   std::string bytes(data != NULL ? data : "", data != NULL ? length : 0);
   std::string args = "data=" + TextQuote(bytes) + ", dataLen=" + std::to_string(length);
   // A failed gate returns before the lock, so that send is not recorded, uses up no queued answer
   // and does not reach the observer.
   if (winsim_enter_call_with("RpcChannel_Send", args.c_str(), "") != 0) {
      *reply = NULL;
      return FALSE;
   }
   RpcRecord record;
   record.bytes = bytes;

   // Choosing the answer and appending the record share one locked section, so concurrent senders
   // get queued answers in the order their messages are recorded.
   g_mutex_lock(&hv->lock);
   if (!hv->answers.empty()) {
      record.answer = hv->answers.front();
      hv->answers.pop_front();
   } else if (hv->standing != NULL) {
      // The callback runs with the lock held and GMutex is not recursive, so it must not call
      // functions here that take the lock.
      record.answer = hv->standing(hv->standingData);
   }
   hv->messages.push_back(record);
   g_mutex_unlock(&hv->lock);

   // Called after unlocking, so an observer may read the messages or queue an answer. With several
   // senders, calls may overlap or come out of record order.
   if (hv->observer != NULL) {
      hv->observer(record, hv->observerData);
   }
   switch (record.answer.kind) {
   case HypervisorAnswer::EMPTY:
      *reply = g_strdup("");
      return TRUE;
   case HypervisorAnswer::REPLY:
      *reply = g_strdup(record.answer.text.c_str());
      return TRUE;
   // Error text travels in *reply even though the send fails; NULL means there is none.
   case HypervisorAnswer::FAIL:
      *reply = record.answer.text.empty() ? NULL : g_strdup(record.answer.text.c_str());
      return FALSE;
   }
   return FALSE;
}

Hypervisor *HypervisorNew(HypervisorObserver observer, void *observerData)
{
   Hypervisor *hv = new Hypervisor();
   g_mutex_init(&hv->lock);
   hv->observer = observer;
   hv->observerData = observerData;
   return hv;
}

void HypervisorFree(Hypervisor *hv)
{
   if (hv != NULL) {
      g_mutex_clear(&hv->lock);
      delete hv;
   }
}

RpcChannel *HypervisorOpenChannel(Hypervisor *hv)
{
   return RpcChannel_Create(HypervisorPeer, hv);
}

void HypervisorSetStandingAnswer(Hypervisor *hv, HypervisorStandingAnswer answer, void *data)
{
   g_mutex_lock(&hv->lock);
   // Both change under the lock, so a sender can't pair a new callback with old data.
   hv->standing = answer;
   hv->standingData = data;
   g_mutex_unlock(&hv->lock);
}

void HypervisorQueueAnswer(Hypervisor *hv, const HypervisorAnswer &answer)
{
   g_mutex_lock(&hv->lock);
   hv->answers.push_back(answer);
   g_mutex_unlock(&hv->lock);
}

std::vector<RpcRecord> HypervisorMessages(Hypervisor *hv)
{
   g_mutex_lock(&hv->lock);
   std::vector<RpcRecord> copy = hv->messages;
   g_mutex_unlock(&hv->lock);
   return copy;
}

std::string HypervisorDescribeAnswer(const HypervisorAnswer &answer)
{
   switch (answer.kind) {
   case HypervisorAnswer::EMPTY:
      return "reply \"\"";
   case HypervisorAnswer::REPLY:
      return "reply " + TextQuote(answer.text);
   case HypervisorAnswer::FAIL:
      return answer.text.empty() ? "send failed" : "send failed, error " + TextQuote(answer.text);
   }
   return "";
}
