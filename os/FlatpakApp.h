#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// The Flatpak application a program runs from. Every application's
// sandbox shows its files at /app, so "/app/bin/tool" names nothing; what
// names the application is the folder its /app mount comes from.
namespace os::flatpak {

struct AppFile {
    std::string appId;      // "org.mozilla.firefox"
    std::string stablePath; // the same file through its branch's active link
};

// The application whose deployed files hold exePath, the executable as the
// process sees it. exeMountId is the kernel's id of the mount the executable
// was run from; mountInfo a mountinfo table of the process and flatpakInfo
// its /.flatpak-info. Nothing unless that mount is at /app, comes from an
// installation's "app/ID/ARCH/BRANCH/COMMIT/files" on a filesystem no
// program can mount for itself, and /.flatpak-info names the same ID. An
// ID has at least three dot-separated parts of letters, digits, '_' and
// '-', none starting with a digit, and at most 255 bytes.
std::optional<AppFile> AppFileOf(std::string_view exePath, uint64_t exeMountId, std::string_view mountInfo,
                                 std::string_view flatpakInfo);

// The same for process pid, read from its exe, mountinfo and
// root/.flatpak-info under procRoot. Reads nothing unless exePath is under /app/.
std::optional<AppFile> AppFileOfProcess(const std::string& procRoot, pid_t pid, std::string_view exePath);

}  // namespace os::flatpak
