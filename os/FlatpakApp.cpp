#include "os/FlatpakApp.h"

#include "os/Files.h"
#include "text/Strings.h"

#include <array>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>

namespace os::flatpak {

namespace {

constexpr std::string_view kAppFolder = "/app";
constexpr size_t kMountInfoLimit = 4 << 20;
constexpr size_t kFlatpakInfoLimit = 64 << 10;

// Filesystems a program may mount in a user namespace of its own (or through
// FUSE), laying out any folder names it likes: a path there proves nothing.
bool IsSelfMountable(std::string_view type)
{
    return type == "tmpfs" || type == "ramfs" || type == "overlay" || type == "fuse" || type.starts_with("fuse.");
}

// mountinfo writes blank, tab, line break and backslash as \ooo.
std::string Unescaped(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            int value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + 3, value, 8);
            if (error == std::errc() && end == digits.data() + 3 && value < 256) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// What a mount's line gives of it: root and mount point before the
// optional fields, the filesystem type after their " - " end.
struct MountLine {
    std::string root;
    std::string mountPoint;
    std::string_view type;
};

std::optional<MountLine> ParseMountLine(std::string_view line)
{
    std::array<std::string_view, 5> head;
    size_t at = 0;
    for (std::string_view& field : head) {
        const size_t end = line.find(' ', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        field = line.substr(at, end - at);
        at = end + 1;
    }
    const size_t separator = line.find(" - ", at);
    if (separator == std::string_view::npos)
        return std::nullopt;
    std::string_view type = line.substr(separator + 3);
    type = type.substr(0, type.find(' '));
    return MountLine {Unescaped(head[3]), Unescaped(head[4]), type};
}

std::optional<MountLine> MountWithId(std::string_view mountInfo, uint64_t mountId)
{
    const std::string wanted = std::to_string(mountId);
    size_t start = 0;
    while (start < mountInfo.size()) {
        const size_t end = mountInfo.find('\n', start);
        // A line cut short by the read limit is no line.
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = mountInfo.substr(start, end - start);
        if (line.starts_with(wanted) && line.size() > wanted.size() && line[wanted.size()] == ' ')
            return ParseMountLine(line);
        start = end + 1;
    }
    return std::nullopt;
}

// The [Application] group's name= value; empty when there is none.
std::string_view ApplicationName(std::string_view flatpakInfo)
{
    bool inApplication = false;
    size_t start = 0;
    while (start < flatpakInfo.size()) {
        size_t end = flatpakInfo.find('\n', start);
        if (end == std::string_view::npos)
            end = flatpakInfo.size();
        const std::string_view line = text::TrimBlanks(flatpakInfo.substr(start, end - start));
        start = end + 1;
        if (line.starts_with('[')) {
            inApplication = line == "[Application]";
            continue;
        }
        const size_t equals = line.find('=');
        if (inApplication && equals != std::string_view::npos && text::TrimBlanks(line.substr(0, equals)) == "name")
            return text::TrimBlanks(line.substr(equals + 1));
    }
    return {};
}

// Cuts the last folder name off path; empty for none, "." or "..".
std::string_view CutLastName(std::string_view& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    const std::string_view name = path.substr(slash + 1);
    path = path.substr(0, slash);
    return name == "." || name == ".." ? std::string_view() : name;
}

// Flatpak's own rule for an application id.
bool IsAppId(std::string_view id)
{
    if (id.empty() || id.size() > 255)
        return false;
    int parts = 0;
    size_t start = 0;
    while (start <= id.size()) {
        size_t end = id.find('.', start);
        if (end == std::string_view::npos)
            end = id.size();
        const std::string_view part = id.substr(start, end - start);
        if (part.empty() || (part[0] >= '0' && part[0] <= '9'))
            return false;
        for (const char c : part) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                || c == '-';
            if (!allowed)
                return false;
        }
        ++parts;
        start = end + 1;
    }
    return parts >= 3;
}

}  // namespace

std::optional<AppFile> AppFileOf(std::string_view exePath, uint64_t exeMountId, std::string_view mountInfo,
                                 std::string_view flatpakInfo)
{
    if (!exePath.starts_with(kAppFolder) || exePath.size() <= kAppFolder.size() + 1
        || exePath[kAppFolder.size()] != '/')
        return std::nullopt;
    // The mount the executable was run from, as the kernel counts it: no
    // later mount over /app, nor a file run from elsewhere, can borrow one.
    const std::optional<MountLine> mount = MountWithId(mountInfo, exeMountId);
    if (!mount || mount->mountPoint != kAppFolder || IsSelfMountable(mount->type))
        return std::nullopt;
    // The root is the folder's path within its filesystem:
    // "PREFIX/app/ID/ARCH/BRANCH/COMMIT/files".
    std::string_view deployed = mount->root;
    if (CutLastName(deployed) != "files" || CutLastName(deployed).empty())
        return std::nullopt;
    const std::string_view branchFolder = deployed; // PREFIX/app/ID/ARCH/BRANCH
    if (CutLastName(deployed).empty() || CutLastName(deployed).empty())
        return std::nullopt;
    const std::string_view id = CutLastName(deployed);
    if (CutLastName(deployed) != "app" || !IsAppId(id) || ApplicationName(flatpakInfo) != id)
        return std::nullopt;
    // The branch's "active" link always leads to its deployed commit, so the
    // path stays the same across updates; unlike ID/current, it never leads
    // to another branch or architecture installed beside it.
    AppFile file;
    file.appId = std::string(id);
    file.stablePath = std::string(branchFolder) + "/active/files" + std::string(exePath.substr(kAppFolder.size()));
    return file;
}

std::optional<AppFile> AppFileOfProcess(const std::string& procRoot, pid_t pid, std::string_view exePath)
{
    if (!exePath.starts_with("/app/"))
        return std::nullopt;
    const std::string folder = procRoot + "/" + std::to_string(pid);
    struct statx exe {};
    if (::statx(AT_FDCWD, (folder + "/exe").c_str(), 0, STATX_MNT_ID, &exe) != 0 || !(exe.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    const std::optional<std::string> mountInfo = ReadFile(folder + "/mountinfo", kMountInfoLimit);
    const std::optional<std::string> flatpakInfo = ReadFile(folder + "/root/.flatpak-info", kFlatpakInfoLimit);
    if (!mountInfo || !flatpakInfo)
        return std::nullopt;
    return AppFileOf(exePath, exe.stx_mnt_id, *mountInfo, *flatpakInfo);
}

}  // namespace os::flatpak
