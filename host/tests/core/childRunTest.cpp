/*
 * childRunTest.cpp --
 *
 *    The child runner the sweeps and the random runs share: what a child writes comes back with
 *    its last line; a child that crashes or hangs comes back without it, with how it ended and
 *    what it printed on standard error; no file is left behind either way.
 */

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "childRun.h"

namespace {

/* The names in a folder, one per line. */
std::string Listing(const std::string &dir)
{
   std::string names;
   GDir *folder = g_dir_open(dir.c_str(), 0, NULL);
   while (const char *name = folder != NULL ? g_dir_read_name(folder) : NULL) {
      names += std::string(name) + "\n";
   }
   if (folder != NULL) {
      g_dir_close(folder);
   }
   return names;
}

class ChildRun : public ::testing::Test {
protected:
   void SetUp() override
   {
      char *dir = g_dir_make_tmp("hallix-child-test-XXXXXX", NULL);
      ASSERT_NE(dir, nullptr);
      plan.dir = dir;
      g_free(dir);
      plan.seconds = 5;
      plan.lastLine = "end\n";
   }
   void TearDown() override
   {
      EXPECT_EQ(Listing(plan.dir), "") << "the child's files are removed";
      g_rmdir(plan.dir.c_str());
   }
   ChildPlan plan;
};

TEST_F(ChildRun, ReturnsWhatTheChildFoundAndItsErrors)
{
   plan.watch = [](const std::string &file) {
      char *name = g_path_get_basename(file.c_str());
      fprintf(stderr, "watching %s\n", name);
      g_free(name);
   };
   ChildProcess child = ChildStart(plan, []() {
      fprintf(stderr, "a warning\n");
      return std::string("found 1\nfound 2\n");
   });
   ASSERT_GT(child.pid, 0);
   EXPECT_NE(child.pid, getpid());
   ChildEnd end = ChildFinish(child);
   EXPECT_TRUE(end.exitedWell);
   EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0);
   EXPECT_EQ(end.text, "found 1\nfound 2\nend\n");
   EXPECT_NE(end.errors.find("watching run"), std::string::npos) << end.errors;
   EXPECT_NE(end.errors.find("a warning\n"), std::string::npos) << end.errors;
}

/* How a child ends badly: what it wrote before stays, its last line is missing. */
TEST_F(ChildRun, ACrashOrAHangComesBackWithoutTheLastLine)
{
   struct Case {
      const char *name;
      int signal;
      std::function<std::string()> body;
   } cases[] = {
      { "abort", SIGABRT,
        []() {
           fprintf(stderr, "about to fail\n");
           fflush(stderr);
           abort();
           return std::string();
        } },
      { "hang", SIGALRM,
        []() {
           for (;;) {
              pause();
           }
           return std::string();
        } },
   };
   plan.seconds = 1;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ChildEnd end = ChildFinish(ChildStart(plan, c.body));
      EXPECT_FALSE(end.exitedWell);
      ASSERT_TRUE(WIFSIGNALED(end.status));
      EXPECT_EQ(WTERMSIG(end.status), c.signal);
      EXPECT_EQ(end.text.find("end\n"), std::string::npos) << end.text;
   }
}

/* Children run side by side; each one's lines come back to it alone. */
TEST_F(ChildRun, ChildrenSideBySideKeepTheirOwnFiles)
{
   std::vector<ChildProcess> children;
   for (int i = 0; i < 4; i++) {
      children.push_back(ChildStart(plan, [i]() {
         g_usleep((4 - i) * 20000);
         return "child " + std::to_string(i) + "\n";
      }));
   }
   for (int i = 0; i < 4; i++) {
      ChildEnd end = ChildFinish(children[i]);
      EXPECT_EQ(end.text, "child " + std::to_string(i) + "\nend\n");
   }
}

} // namespace
