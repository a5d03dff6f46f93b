/*
 * stateFile.cpp --
 *
 *    The stand-ins' state (the machine's facts, its disks and devices, the driver installer with
 *    its store and pending packages) kept in a file, as the system keeps its own: every process
 *    of the machine sees it, and a reboot (a restart of the wineserver, which ends them all)
 *    keeps it. The file is the machine file of those components; it is read at the first call
 *    into winsim.dll and written, through a file beside it and a rename, at the end of each call
 *    that changed it. Its path: WINSIM_STATE_FILE, or C:\windows\winsim-machine.json.
 */

#include "machine.h"
#include "stateFileWin32.h"

#include <glib.h>

namespace {

const std::vector<std::string> kStateComponents = { "os", "storage", "devices", "installer" };
const char kDefaultStateFile[] = "C:\\windows\\winsim-machine.json";

struct StateFile {
   bool read = false;
   std::u16string path;
   std::string written;      /* the state the file holds */
};

StateFile &State()
{
   static StateFile state;
   return state;
}

std::string SaveState(void)
{
   char *text = WinsimSaveComponentsJson(kStateComponents);
   std::string saved(text);
   g_free(text);
   return saved;
}

void ReadState(void)
{
   StateFile &state = State();
   if (state.read) {
      return;
   }
   state.read = true;
   const char *path = g_getenv("WINSIM_STATE_FILE");
   state.path = WinsimUtf8ToUtf16(path != NULL && path[0] != '\0' ? path : kDefaultStateFile);
   std::string text;
   uint32_t rc = StateFileRead(state.path, &text);
   std::string error;
   if (rc == 0 && !WinsimLoadComponentsJson(text.data(), text.size(), kStateComponents, &error)) {
      g_warning("winsim: the state file %s is refused, the disks and drivers start empty: %s",
                WinsimUtf16ToUtf8(state.path.c_str()).c_str(), error.c_str());
   } else if (rc != 0 && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND) {
      g_warning("winsim: the state file %s cannot be read (error %u), the disks and drivers start empty",
                WinsimUtf16ToUtf8(state.path.c_str()).c_str(), rc);
   }
   state.written = SaveState();
}

void WriteState(void)
{
   StateFile &state = State();
   std::string now = SaveState();
   if (now == state.written) {
      return;
   }
   uint32_t rc = StateFileWrite(state.path, now);
   if (rc != 0) {
      g_warning("winsim: the state file %s cannot be written (error %u)",
                WinsimUtf16ToUtf8(state.path.c_str()).c_str(), rc);
      return;
   }
   state.written = now;
}

/* The file's work leaves the caller's last error as the call set it. */
void BeginCall(void)
{
   DWORD lastError = GetLastError();
   ReadState();
   SetLastError(lastError);
}

void EndCall(void)
{
   DWORD lastError = GetLastError();
   WriteState();
   SetLastError(lastError);
}

const int kHooksSet = (WinsimSetCallHooks(WinsimCallHooks{ BeginCall, EndCall }), 0);

} // namespace
