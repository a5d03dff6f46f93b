/*
 * simRun.h --
 *
 *    Runs the built hallix-sim as a user would, for the command-line tests.
 */

#ifndef HOST_TESTS_SIM_RUN_H
#define HOST_TESTS_SIM_RUN_H

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

struct SimRun {
   int status = -1;   /* the exit status; 128 when a signal ended it; -1 when it did not start */
   std::string out;
   std::string err;
};

/* hallix-sim with `args`, its output and error output whole. A program that does not start fails the test. */
inline SimRun RunSim(const std::vector<std::string> &args)
{
   std::vector<char *> argv;
   argv.push_back(const_cast<char *>(HALLIX_SIM_EXE));
   for (const std::string &arg : args) {
      argv.push_back(const_cast<char *>(arg.c_str()));
   }
   argv.push_back(NULL);
   char *out = NULL;
   char *err = NULL;
   int wait = 0;
   GError *error = NULL;
   SimRun run;
   if (!g_spawn_sync(NULL, argv.data(), NULL, G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &wait, &error)) {
      ADD_FAILURE() << "cannot run hallix-sim: " << error->message;
      g_error_free(error);
      return run;
   }
   run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128;
   run.out = out;
   run.err = err;
   g_free(out);
   g_free(err);
   return run;
}

/* A file of host/tests/data. */
inline std::string SimDataFile(const char *name)
{
   return std::string(HALLIX_SIM_TEST_DATA) + "/" + name;
}

#endif /* HOST_TESTS_SIM_RUN_H */
