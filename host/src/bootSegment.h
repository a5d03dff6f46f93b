/*
 * bootSegment.h --
 *
 *    A run in boot segments, for a machine whose reboot ends the process (under Wine a
 *    wineserver restart ends every program of the prefix). At a "reboot" event the run unloads
 *    the plug-in, reboots the machine and leaves what it has so far in a resume file; the next
 *    process takes the boot disk table, loads the plug-in and goes on from there. The resume
 *    file holds the events played so far, the one being rebooted last, as JSON with every text
 *    in base64.
 */

#ifndef HOST_BOOT_SEGMENT_H
#define HOST_BOOT_SEGMENT_H

#include <string>
#include <vector>

#include "runner.h"

struct ResumePoint {
   std::string scenarioName;
   PoolOffer pool = PoolOffer::Run;      /* what the host offers the next load */
   std::string configText;               /* the host's configuration as the last reload left it */
   JsonPtr disksBefore;
   std::vector<EventOutcome> events;     /* played so far; the last is the reboot, up to its unload */
};

/* Writes the resume file; FALSE with *error when it cannot be written. */
bool BootSegmentSave(const std::string &path, const ResumePoint &point, std::string *error);
/*
 * Reads a resume file of `scenario`: FALSE with *error for a file that cannot be read, that
 * another scenario wrote, or whose last event is no reboot of this scenario.
 */
bool BootSegmentLoad(const std::string &path, const Scenario &scenario, ResumePoint *point, std::string *error);

#endif /* HOST_BOOT_SEGMENT_H */
