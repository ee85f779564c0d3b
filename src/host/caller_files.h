// The files a host-mode caller may reach: those in the directory host mode started in and
// below it. Every file name a caller gives goes through ResolveCallerFile before anything is
// opened, listed or created under it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace quorvel {

struct Program;

enum class CallerFileUse {
  kRead,    // an existing ordinary file, to send or show
  kCreate,  // a new file, to receive: never one that exists
};

// The file's path when the caller may have it; otherwise nothing, with the line to tell the
// caller in refusal. Refused: an empty name, a drive, an absolute path, a "..", a name with
// control characters or bytes above 126, anything whose real path (links followed) is not
// inside the host's directory, a device, a FIFO or a directory, the user file and the log.
std::optional<std::string> ResolveCallerFile(Program& p, std::string_view name, CallerFileUse use,
                                             Text& refusal);
// A path ResolveCallerFile gave, relative to the host's directory.
std::string PathInHostDirectory(Program& p, const std::string& path);
// The real paths of the files no caller ever sees (the user file and the log), for listings.
std::vector<std::string> HostPrivateFiles(Program& p);

}  // namespace quorvel
