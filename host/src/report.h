/*
 * report.h --
 *
 *    The two ways a run is shown: the story, printed as the events happen (debug lines only
 *    when verbose), and the machine-readable JSON report printed at the end.
 */

#ifndef HOST_REPORT_H
#define HOST_REPORT_H

#include <json-glib/json-glib.h>
#include <stdio.h>

#include <string>

#include "runner.h"

/* Prints the story to `out`. */
struct StoryPrinter : RunObserver {
   FILE *out;
   bool verbose;
   int met = 0;
   int failed = 0;

   StoryPrinter(FILE *o, bool v) : out(o), verbose(v) {}
   void Begin(const RunReport &report) override;
   void Resumed(const RunReport &report) override;
   void EventDone(const RunReport &report, const EventOutcome &outcome) override;
   void End(const RunReport &report) override;
};

/* The "format" member of every JSON report; it grows when a member changes meaning or goes. */
const int kReportFormat = 1;

/* A member holding `bytes` as valid UTF-8 (each stray byte U+FFFD). */
void ReportTextMember(JsonBuilder *builder, const char *name, const std::string &bytes);
/* The builder's document as indented JSON text with a final line break. */
std::string ReportJsonText(JsonBuilder *builder);

/* The whole run as JSON text: events, log lines with levels, RPC messages, disk tables,
 * expectation results. */
std::string ReportToJson(const RunReport &report);

#endif /* HOST_REPORT_H */
