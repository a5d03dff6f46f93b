/*
 * childRun.cpp --
 */

#include "childRun.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

std::string ChildReadFile(const std::string &path)
{
   gchar *contents = NULL;
   std::string text;
   if (g_file_get_contents(path.c_str(), &contents, NULL, NULL)) {
      text = contents;
   }
   g_free(contents);
   return text;
}

ChildProcess ChildStart(const ChildPlan &plan, const std::function<std::string()> &body)
{
   static unsigned serial = 0;
   ChildProcess child;
   std::string base = plan.dir + "/run" + std::to_string(serial++);
   child.file = base + ".out";
   child.errors = base + ".err";
   /* A pool thread idle in GLib's cache would not exist in the child, which would wait for it. */
   g_thread_pool_set_max_unused_threads(0);
   g_thread_pool_stop_unused_threads();
   fflush(NULL);
   child.pid = fork();
   if (child.pid != 0) {
      return child;
   }
   FILE *errors = fopen(child.errors.c_str(), "w");
   if (errors != NULL) {
      dup2(fileno(errors), STDERR_FILENO);
   }
   alarm(plan.seconds);
   if (plan.watch) {
      plan.watch(child.file);
   }
   std::string text = body();
#if defined(__SANITIZE_ADDRESS__)
   /* Written before the leak check too, so a report that ends the process leaves what was found. */
   g_file_set_contents(child.file.c_str(), text.c_str(), -1, NULL);
   /* _exit skips the leak check at exit, so it is made here; its report goes to the errors. */
   if (__lsan_do_recoverable_leak_check() != 0 && plan.leakLine) {
      fflush(stderr);
      text += plan.leakLine(ChildReadFile(child.errors));
   }
#endif
   text += plan.lastLine;
   g_file_set_contents(child.file.c_str(), text.c_str(), -1, NULL);
   _exit(0);
}

ChildEnd ChildFinish(const ChildProcess &child)
{
   ChildEnd end;
   if (child.pid < 0) {
      /* fork() failed; waitpid(-1) would take another child's end. */
      end.errors = "the child could not be started";
      return end;
   }
   waitpid(child.pid, &end.status, 0);
   end.exitedWell = WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
   end.text = ChildReadFile(child.file);
   end.errors = ChildReadFile(child.errors);
   g_unlink(child.file.c_str());
   g_unlink(child.errors.c_str());
   return end;
}
