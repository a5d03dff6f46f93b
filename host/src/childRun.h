/*
 * childRun.h --
 *
 *    One run in a child process made with fork(): its standard error goes to a file of its own,
 *    an alarm ends it when it hangs, and what it found goes to another file, ended by a last
 *    line only when the child got that far. The parent waits for it and reads both files. The
 *    sweeps and the random runs play every run this way, so a crash, a hang or a sanitizer
 *    report is a finding of that run, not the end of the whole.
 */

#ifndef HOST_CHILD_RUN_H
#define HOST_CHILD_RUN_H

#include <sys/types.h>

#include <functional>
#include <string>

struct ChildPlan {
   std::string dir;        /* where the child's two files go */
   unsigned seconds = 0;   /* a child still running after this long gets SIGALRM; 0 never */
   std::string lastLine;   /* written after the body's text, leak check included, ends the file */
   /* The line a leak report adds (ASan builds), from the child's standard error so far. */
   std::function<std::string(const std::string &errors)> leakLine;
   /* Started in the child before the body, with the file's path; none when empty. */
   std::function<void(const std::string &file)> watch;
};

struct ChildProcess {
   pid_t pid = -1;
   std::string file;     /* what it found */
   std::string errors;   /* its standard error */
};

struct ChildEnd {
   std::string text;      /* the file as the child left it ("" none) */
   std::string errors;    /* its standard error */
   int status = 0;        /* as waitpid() gives it */
   bool exitedWell = false;   /* exit status 0, not a signal */
};

/*
 * Forks a child that runs `body` and writes the text it returns, then the plan's leak line (when
 * LeakSanitizer finds a leak) and last line, to its file, and ends with _exit(0). Threads the
 * parent's GLib pool keeps idle are stopped first, as they would not exist in the child.
 */
ChildProcess ChildStart(const ChildPlan &plan, const std::function<std::string()> &body);

/* Waits for the child, reads its two files and removes them; a child fork() could not make ended badly. */
ChildEnd ChildFinish(const ChildProcess &child);

/* The whole of a file, "" when it cannot be read. */
std::string ChildReadFile(const std::string &path);

#endif /* HOST_CHILD_RUN_H */
