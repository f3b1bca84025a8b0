#pragma once

#include "logstore/Database.h"
#include "logstore/LogQuery.h"
#include "panel/core/LogReader.h"
#include "panel/core/PortNames.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace panel {

// What a log view asks of the index: the view and its filters, as
// LogReader::FillLogView takes them.
struct LogPageRequest {
    std::string key; // "Log1" to "Log4"
    bool showServices = false;
    std::string serviceManager; // its file name in upper case
    LogFilter filter;
};

// A page of a view's rows, newest first, and where the next one starts.
struct LogPageRows {
    std::vector<LogRow> rows;
    std::optional<logstore::LogPosition> next; // none: the view has no more rows
    bool ok = false;                           // false: the index could not be read (why says why)
    std::string why;
};

// The log views read through the user's log index (zelconn keeps it), a
// page at a time, each row worded exactly as LogReader words it. Reads
// only: the index has one writer. One per view.
class LogIndexPages {
public:
    // Bytes of the newest day's file the index may not have read yet and
    // still be shown: the writer follows the file in passes, a moment behind.
    static constexpr std::int64_t kCatchUpBytes = 64 * 1024;

    // Opens the index read-only; none when there is no usable one (not made
    // yet, damaged, of another schema version).
    static std::unique_ptr<LogIndexPages> Open(const std::string& path = logstore::DatabasePath(),
                                               std::string* why = nullptr);

    // Whether the index holds the folder's days and no others, each read to
    // its end (the newest but for kCatchUpBytes): else the views read the
    // files, so that they never show less than the files hold.
    bool Covers(const std::string& folder, std::string* why = nullptr);

    // Up to rows rows of the view before the position (the newest without
    // one), numbered on from firstNumber.
    LogPageRows Page(const LogPageRequest& request, const PortNames& ports,
                     const std::optional<logstore::LogPosition>& before, int rows, std::size_t firstNumber = 1);

private:
    explicit LogIndexPages(logstore::Database db);

    logstore::Database db_;
    logstore::LogQuery query_;
};

// The row a view shows for an entry of the index, as LogReader makes it
// from the record's line.
LogRow RowFromIndex(const logstore::LogEntry& entry, const PortNames& ports, const std::string& serviceManager,
                    std::size_t number);

}  // namespace panel
