/*
 * threadPool.cpp --
 *
 *    submitTask carries no pool argument, so the pool is one static record per process.
 */

#include "threadPool.h"

#include <vector>

namespace {

struct PoolTask {
   HostContext *ctx;
   HostTaskFunc func;
   gpointer data;
   GDestroyNotify dtor;
};

// lock guards all the other members. A held task counts in accepted but not in pending until
// HostPoolRunHeld pushes it.
struct Pool {
   GMutex lock;
   GCond idle;
   GThreadPool *pool = NULL;
   PoolMode mode = PoolMode::Run;
   unsigned pending = 0;    /* accepted and not yet finished, held ones apart */
   unsigned accepted = 0;
   std::vector<PoolTask *> held;
};

Pool &ThePool()
{
   static Pool *pool = [] {
      Pool *p = new Pool();
      g_mutex_init(&p->lock);
      g_cond_init(&p->idle);
      return p;
   }();
   return *pool;
}

void RunTask(gpointer item, gpointer userData)
{
   PoolTask *task = static_cast<PoolTask *>(item);
   // Runs without the lock, so a task may itself submit another. pending drops only after the
   // release function has run, so a waiter that wakes at zero finds the data released too.
   task->func(task->ctx, task->data);
   if (task->dtor != NULL) {
      task->dtor(task->data);
   }
   g_free(task);

   Pool &p = ThePool();
   g_mutex_lock(&p.lock);
   p.pending--;
   g_cond_broadcast(&p.idle);
   g_mutex_unlock(&p.lock);
}

guint SubmitTask(HostContext *ctx, HostTaskFunc func, gpointer data, GDestroyNotify dtor)
{
   Pool &p = ThePool();
   g_mutex_lock(&p.lock);
   // On a result of 0 neither func nor dtor is called, so data remains the caller's.
   if (p.pool == NULL || p.mode == PoolMode::Refuse || func == NULL) {
      g_mutex_unlock(&p.lock);
      return 0;
   }
   PoolTask *task = g_new0(PoolTask, 1);
   task->ctx = ctx;
   task->func = func;
   task->data = data;
   task->dtor = dtor;
   p.accepted++;
   if (p.mode == PoolMode::Hold) {
      p.held.push_back(task);
      g_mutex_unlock(&p.lock);
      return 1;
   }
   // The lock is held across the push, so a task that finishes at once waits in RunTask and cannot
   // lower pending before it was raised.
   p.pending++;
   GError *error = NULL;
   if (!g_thread_pool_push(p.pool, task, &error)) {
      p.pending--;
      p.accepted--;
      g_mutex_unlock(&p.lock);
      g_printerr("hallix-sim: thread pool refused a task: %s\n", error->message);
      g_error_free(error);
      g_free(task);
      return 0;
   }
   g_mutex_unlock(&p.lock);
   return 1;
}

HostThreadPool gRecord = { SubmitTask };

} // namespace

HostThreadPool *HostPoolRecord(void)
{
   return &gRecord;
}

void HostPoolStart(PoolMode mode)
{
   Pool &p = ThePool();
   g_mutex_lock(&p.lock);
   if (p.pool == NULL) {
      p.pool = g_thread_pool_new(RunTask, NULL, 4, FALSE, NULL);
   }
   p.mode = mode;
   p.accepted = 0;
   g_mutex_unlock(&p.lock);
}

void HostPoolWaitIdle(void)
{
   Pool &p = ThePool();
   g_mutex_lock(&p.lock);
   // Must not be called from a task: that task is itself pending, so the wait would never end.
   while (p.pending != 0) {
      g_cond_wait(&p.idle, &p.lock);
   }
   g_mutex_unlock(&p.lock);
}

void HostPoolRunHeld(void)
{
   Pool &p = ThePool();
   g_mutex_lock(&p.lock);
   std::vector<PoolTask *> held;
   // accepted is not raised again, as SubmitTask counted these tasks. The mode stays Hold, so
   // anything they submit while running is held for a later call.
   held.swap(p.held);
   for (PoolTask *task : held) {
      p.pending++;
      /* Pushing to a running pool without exclusive threads does not fail. */
      g_thread_pool_push(p.pool, task, NULL);
   }
   g_mutex_unlock(&p.lock);
   HostPoolWaitIdle();
}

void HostPoolStop(void)
{
   Pool &p = ThePool();
   g_mutex_lock(&p.lock);
   GThreadPool *pool = p.pool;
   p.pool = NULL;   /* no new tasks from here on */
   std::vector<PoolTask *> held;
   held.swap(p.held);
   // The lock has to be released before the pool is freed: that call waits for the workers, and
   // RunTask needs the lock to finish.
   g_mutex_unlock(&p.lock);
   for (PoolTask *task : held) {
      if (task->dtor != NULL) {
         task->dtor(task->data);
      }
      g_free(task);
   }
   if (pool != NULL) {
      g_thread_pool_free(pool, FALSE, TRUE);
   }
}

unsigned HostPoolTasksAccepted(void)
{
   Pool &p = ThePool();
   g_mutex_lock(&p.lock);
   unsigned n = p.accepted;
   g_mutex_unlock(&p.lock);
   return n;
}
