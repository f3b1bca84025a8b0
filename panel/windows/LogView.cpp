#include "panel/windows/LogView.h"

#include "gui/LocalTime.h"
#include "os/Files.h"
#include "os/Processes.h"
#include "panel/core/ErrorLog.h"
#include "panel/widgets/WindowTools.h"
#include "rules/RulesFormat.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>

#include <cstdlib>

namespace panel {

namespace {

constexpr int kRowRole = Qt::UserRole + 1; // the row's place in the rows shown
constexpr int kSortKeyRole = Qt::UserRole + 3;
constexpr int kDateColumn = 1;
constexpr int kAddressColumn = 4;
// Rows read from the index at a time: more than any screen shows, few
// enough that a page costs milliseconds.
constexpr int kPageRows = 500;

// The same record, wherever the view numbers it.
bool SameRecord(const panel::LogRow& a, const panel::LogRow& b)
{
    panel::LogRow numbered = a;
    numbered.number = b.number;
    return numbered == b;
}

// A log row: its address column sorts by address, its date by when it was
// written (not by its text, which is in the user's locale), the others as
// text.
class LogItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column == kAddressColumn)
            return data(kAddressColumn, kSortKeyRole).toString() < other.data(kAddressColumn, kSortKeyRole).toString();
        if (column == kDateColumn) {
            // By when it was written; records of one second, as they were written.
            const qlonglong when = data(kDateColumn, kSortKeyRole).toLongLong();
            const qlonglong otherWhen = other.data(kDateColumn, kSortKeyRole).toLongLong();
            return when != otherWhen ? when < otherWhen : data(0, kRowRole).toInt() > other.data(0, kRowRole).toInt();
        }
        return QTreeWidgetItem::operator<(other);
    }
};

}  // namespace

LogView::LogView(QWidget* parent) : QTreeWidget(parent), reader_(std::make_unique<panel::LogReader>())
{
    setObjectName("LogListView");
    setRootIsDecorated(false);
    setAlternatingRowColors(true);
    setUniformRowHeights(true);
    panel::MatchAlternateRows(this);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { panel::SortList(this, column + 1, 0); });
    rowMenu_ = panel::Named(new QMenu(this), "LogRowMenu");
    makeRule_ = rowMenu_->addAction(tr("Make a &rule from this..."));
    makeRule_->setObjectName("MakeRuleFromLog");
    connect(makeRule_, &QAction::triggered, this, &LogView::MakeRuleRequested);
    addProgram_ = rowMenu_->addAction(tr("&Add the program"));
    addProgram_->setObjectName("AddProgramFromLog");
    connect(addProgram_, &QAction::triggered, this, &LogView::AddProgramRequested);
    // In place of both on a system service's row, whose rules are the machine's.
    machineRow_ = rowMenu_->addAction(tr("A system service: its rules are set on the Protection page"));
    machineRow_->setObjectName("MachineRowFromLog");
    machineRow_->setEnabled(false);
    // The next page when the user scrolls to the end of the rows read.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (next_ && value >= verticalScrollBar()->maximum())
            FetchMore();
    });
}

void LogView::changeEvent(QEvent* event)
{
    QTreeWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        panel::MatchAlternateRows(this);
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    // From the keyboard the menu is for the current row, beside it.
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    QTreeWidgetItem* row = keyboard ? currentItem() : itemAt(event->pos());
    if (!row)
        return;
    const QPoint at = keyboard ? viewport()->mapToGlobal(visualItemRect(row).center()) : event->globalPos();
    PopUpRowMenu(row, at);
    event->accept();
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    // Shift+F10 opens the menu as the Menu key does.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        if (QTreeWidgetItem* row = currentItem()) {
            scrollToItem(row);
            PopUpRowMenu(row, viewport()->mapToGlobal(visualItemRect(row).center()));
        }
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void LogView::PopUpRowMenu(QTreeWidgetItem* row, const QPoint& globalPosition)
{
    setCurrentItem(row);
    // Adding only for a program that has no entry yet.
    const auto selected = SelectedRow();
    const bool machine = selected && selected->machine;
    const std::string path = selected ? rules::rules_format::CleanCarrierPath(selected->path) : std::string();
    makeRule_->setVisible(!machine);
    addProgram_->setVisible(!machine && !(HasEntry && HasEntry(rules::rules_format::CarrierExeName(path), path)));
    machineRow_->setVisible(machine);
    rowMenu_->popup(globalPosition);
}

void LogView::Open(const std::string& key, const Source& source, const panel::LogFilter& filter)
{
    key_ = key;
    source_ = source;
    filter_ = filter;
    shownKey_.clear();
    shownRows_.clear();
    clear();
    setColumnCount(0);
    const bool outgoing = key == "Log2" || key == "Log4";
    // After the documented columns, why it was decided so and the host name
    // the program looked up.
    setHeaderLabels({tr("ID"), tr("Date"), tr("Application"), tr("Protocol"), tr("Ip"),
                     outgoing ? tr("Remote port") : tr("Local port"), tr("Reason"), tr("Host")});
    setColumnHidden(0, true);
    Fill();
}

void LogView::Refresh(const Source& source)
{
    source_ = source;
    if (!key_.empty())
        Fill();
}

void LogView::SetFilter(const panel::LogFilter& filter)
{
    if (filter.dayFile == filter_.dayFile && filter.search == filter_.search)
        return;
    filter_ = filter;
    if (!key_.empty())
        Fill();
}

panel::LogPageRequest LogView::Request() const
{
    return {key_, source_.showServices, source_.serviceManager, filter_};
}

bool LogView::ReadsIndex()
{
    // The services' days are not indexed: with them the files are read.
    if (source_.showServices && !source_.servicesFolder.empty() && source_.servicesFolder != source_.folder
        && !panel::DailyFiles(source_.servicesFolder).empty())
        return false;
    // No index yet (zelconn makes it) is no failure: it is looked for again at each refresh.
    if (!index_)
        index_ = panel::LogIndexPages::Open();
    if (index_ && index_->Covers(source_.folder))
        return true;
    // Opened anew next time: a database made anew is another file.
    index_.reset();
    return false;
}

void LogView::Fill()
{
    if (key_.rfind("Log", 0) != 0 || key_.size() != 4)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto text = os::ReadFile(source_.portsFile, 1 << 20);
    ports_ = panel::PortNames::FromText(text.value_or(std::string()));
    std::vector<panel::LogRow> rows;
    std::optional<logstore::LogPosition> next;
    bool read = false;
    if (ReadsIndex()) {
        // As many rows as were read before, so that a refresh keeps the user's place.
        const size_t shown = key_ == shownKey_ ? shownRows_.size() : 0;
        panel::LogPageRows page = index_->Page(Request(), ports_, std::nullopt, static_cast<int>(std::max<size_t>(kPageRows, shown)));
        if (page.ok) {
            rows = std::move(page.rows);
            next = page.next;
            read = true;
        } else {
            panel::WriteErrLog("LogView : Fill", page.why);
            index_.reset();
        }
    }
    if (!read)
        rows = reader_->FillLogView(source_.folder, key_, source_.showServices, ports_, source_.serviceManager, filter_,
                                    source_.servicesFolder);
    next_ = next;
    if (key_ == shownKey_ && rows == shownRows_) {
        QApplication::restoreOverrideCursor();
        return;
    }
    // The selected row and the one at the top stay where they are when the
    // view still holds them (new rows come in above).
    std::optional<panel::LogRow> selected, top;
    if (key_ == shownKey_) {
        selected = SelectedRow();
        if (const QTreeWidgetItem* first = itemAt(0, 0)) {
            const int index = first->data(0, kRowRole).toInt();
            if (index >= 0 && static_cast<size_t>(index) < shownRows_.size())
                top = shownRows_[static_cast<size_t>(index)];
        }
    }
    const QSignalBlocker quiet(this);
    const QSignalBlocker quietScrolling(verticalScrollBar());
    setUpdatesEnabled(false);
    clear();
    shownKey_ = key_;
    shownRows_ = std::move(rows);
    AddItems(0);
    // Columns as wide as what they show (Qt looks at the first thousand
    // rows), the host's too, so that scrolling reaches its end; the host
    // column takes what room is left.
    for (int column = 1; column < columnCount(); ++column)
        resizeColumnToContents(column);
    const auto find = [&](const std::optional<panel::LogRow>& row) -> QTreeWidgetItem* {
        if (!row)
            return nullptr;
        for (int i = 0; i < topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = topLevelItem(i);
            const int index = item->data(0, kRowRole).toInt();
            if (SameRecord(shownRows_[static_cast<size_t>(index)], *row))
                return item;
        }
        return nullptr;
    };
    if (QTreeWidgetItem* item = find(selected))
        setCurrentItem(item);
    if (QTreeWidgetItem* item = find(top))
        scrollToItem(item, QAbstractItemView::PositionAtTop);
    setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
}

void LogView::FetchMore()
{
    if (!next_ || !index_)
        return;
    panel::LogPageRows page = index_->Page(Request(), ports_, next_, kPageRows, shownRows_.size() + 1);
    next_ = page.next;
    if (!page.ok) {
        panel::WriteErrLog("LogView : FetchMore", page.why);
        return;
    }
    const size_t from = shownRows_.size();
    shownRows_.insert(shownRows_.end(), std::make_move_iterator(page.rows.begin()), std::make_move_iterator(page.rows.end()));
    const QSignalBlocker quiet(verticalScrollBar());
    AddItems(from);
}

void LogView::AddItems(size_t from)
{
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<int>(shownRows_.size() - from));
    for (size_t i = from; i < shownRows_.size(); ++i) {
        const panel::LogRow& row = shownRows_[i];
        // In the user's locale; a record whose date cannot be read, as stored.
        const QString when = row.dated ? gui::ShortDateTime(row.when) : QString::fromStdString(row.dateTime);
        auto* item = new LogItem(QStringList {QString::fromStdString(row.number), when,
                                          QString::fromStdString(row.ShownApplication()), QString::fromStdString(row.protocol),
                                          QString::fromStdString(row.ip), QString::fromStdString(row.port),
                                          QString::fromStdString(row.reason), QString::fromStdString(row.host)});
        item->setData(0, kRowRole, static_cast<int>(i));
        item->setData(kAddressColumn, kSortKeyRole, QString::fromStdString(panel::AddressSortKey(row.ip)));
        item->setData(kDateColumn, kSortKeyRole, static_cast<qlonglong>(row.when));
        items << item;
    }
    addTopLevelItems(items);
    // Rows come newest first; a column the user sorted by stays sorted
    // (over the rows read: the index pages by time alone).
    panel::SortAsBefore(this);
}

std::optional<panel::LogRow> LogView::SelectedRow() const
{
    const QTreeWidgetItem* row = currentItem();
    if (!row)
        return std::nullopt;
    const int index = row->data(0, kRowRole).toInt();
    if (index < 0 || static_cast<size_t>(index) >= shownRows_.size())
        return std::nullopt;
    return shownRows_[static_cast<size_t>(index)];
}

}  // namespace panel
