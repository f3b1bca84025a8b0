#include "panel/core/LogIndexPages.h"

#include "logstore/Schema.h"
#include "text/Strings.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <sys/stat.h>

namespace panel {

LogIndexPages::LogIndexPages(logstore::Database db) : db_(std::move(db)), query_(db_) {}

std::unique_ptr<LogIndexPages> LogIndexPages::Open(const std::string& path, std::string* why)
{
    logstore::Database db = logstore::Database::Open(path, logstore::Access::kRead, logstore::Schema::Current());
    std::string failure;
    if (!db)
        failure = db.Error();
    else if (db.Version() != logstore::Schema::Current().Version())
        // An older one waits for zelconn to bring it up to date; a newer one
        // may keep its rows otherwise.
        failure = path + " has the index of another version (" + std::to_string(db.Version()) + ")";
    if (!failure.empty()) {
        if (why)
            *why = failure;
        return nullptr;
    }
    return std::unique_ptr<LogIndexPages>(new LogIndexPages(std::move(db)));
}

bool LogIndexPages::Covers(const std::string& folder, std::string* why)
{
    const auto fail = [&](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    struct Indexed {
        std::int64_t bytes, device, inode;
    };
    std::map<std::string, Indexed> indexed;
    logstore::Statement files(db_, "SELECT path, size_indexed, dev, ino FROM files");
    while (files.Next() == logstore::Statement::Step::kRow)
        indexed.emplace(files.Text(0), Indexed {files.Integer(1), files.Integer(2), files.Integer(3)});
    if (!files)
        return fail("cannot read the index's files: " + files.Error());
    const std::vector<std::string> days = DailyFiles(folder);
    if (days.size() != indexed.size())
        return fail("the index holds " + std::to_string(indexed.size()) + " days, the folder "
                    + std::to_string(days.size()));
    for (std::size_t i = 0; i < days.size(); ++i) {
        const auto found = indexed.find(days[i]);
        if (found == indexed.end())
            return fail(days[i] + " is not indexed");
        struct stat st {};
        if (::stat(days[i].c_str(), &st) != 0)
            return fail("cannot read " + days[i]);
        // Another file in its place holds other records, whatever its size.
        if (static_cast<std::int64_t>(st.st_dev) != found->second.device
            || static_cast<std::int64_t>(st.st_ino) != found->second.inode)
            return fail(days[i] + " is not the file indexed");
        // Days are oldest first: only the last may still be written.
        const std::int64_t behind = static_cast<std::int64_t>(st.st_size) - found->second.bytes;
        if (behind < 0 || behind > (i + 1 == days.size() ? kCatchUpBytes : 0))
            return fail(days[i] + " is indexed to " + std::to_string(found->second.bytes) + " of "
                        + std::to_string(st.st_size) + " bytes");
    }
    return true;
}

LogPageRows LogIndexPages::Page(const LogPageRequest& request, const PortNames& ports,
                                const std::optional<logstore::LogPosition>& before, int rows, std::size_t firstNumber)
{
    logstore::LogSelection selection;
    selection.incoming = request.key == "Log1" || request.key == "Log3";
    selection.denied = request.key == "Log3" || request.key == "Log4";
    selection.dayFile = request.filter.dayFile;
    selection.services = request.showServices;
    selection.serviceManager = request.serviceManager;
    selection.search = request.filter.search;
    LogPageRows page;
    const std::vector<logstore::LogEntry> entries = query_.Page(selection, before, rows, &page.why);
    page.ok = page.why.empty();
    page.rows.reserve(entries.size());
    for (const logstore::LogEntry& entry : entries)
        page.rows.push_back(RowFromIndex(entry, ports, request.serviceManager, firstNumber + page.rows.size()));
    if (static_cast<int>(entries.size()) == rows && rows > 0)
        page.next = entries.back().Position();
    return page;
}

LogRow RowFromIndex(const logstore::LogEntry& entry, const PortNames& ports, const std::string& serviceManager,
                    std::size_t number)
{
    LogRow row;
    char text[32];
    std::snprintf(text, sizeof text, "%6zu", number);
    row.number = text;
    // The index keeps when, not the text: shown in the user's locale as a
    // record whose date was read is.
    std::tm local {};
    ::localtime_r(&entry.t, &local);
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    row.dateTime = text;
    row.when = entry.t;
    row.dated = true;
    row.application = entry.app;
    row.protocol = entry.tcp ? "TCP" : "UDP";
    row.ip = entry.ip;
    row.portNumber = std::to_string(entry.ShownPort());
    row.port = row.portNumber + ports.NameOf(row.portNumber);
    row.path = entry.exePath;
    const bool manager
        = !serviceManager.empty() && text::ToUpper(text::FileNamePart(entry.exePath)) == serviceManager;
    row.service = entry.service || manager ? "1" : "0";
    row.host = entry.host;
    row.reason = ReasonText(entry.reason, entry.backstop, entry.list);
    row.outgoing = !entry.incoming;
    row.denied = entry.perm != 1;
    return row;
}

}  // namespace panel
