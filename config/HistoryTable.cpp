/*
 * Table model of two columns, time and value, over a channel's QueryRows, shown to views in blocks
 * of kFetchBlock through canFetchMore and fetchMore. shown_ counts the rows views have been told
 * of, and generation_ holds the channel's QueryGeneration at the last reset. Any read that finds
 * the generation changed returns nothing and queues a single reset on the event loop. Rows past
 * those held are fetched from the channel itself, or asked for through askMore_ when they wait
 * elsewhere; MoreRowsCame then shows every row now held.
 */
#include "config/HistoryTable.h"

#include "core/ShownTime.h"
#include "core/StoreValue.h"
#include "core/ZarviKlac.h"

#include <QLocale>
#include <QTimer>

HistoryTableModel::HistoryTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void HistoryTableModel::SetChannel(KlChannel *channel)
{
    channel_ = channel;
    Reload();
}

void HistoryTableModel::SetEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    Reload();
}

void HistoryTableModel::SetTitles(const QString &time, const QString &value)
{
    titleTime_ = time;
    titleValue_ = value;
    emit headerDataChanged(Qt::Horizontal, 0, 1);
}

void HistoryTableModel::Reload()
{
    beginResetModel();
    generation_ = channel_ ? channel_->QueryGeneration : -1;
    // A reset shows every row held at once, not a block; a disabled model or no channel shows
    // none.
    shown_ = channel_ && enabled_ ? int(channel_->QueryRows.size()) : 0;
    reloadQueued_ = false;
    askedMore_ = false;
    endResetModel();
}

bool HistoryTableModel::current() const
{
    if (!channel_ || !enabled_)
        return false;
    if (channel_->QueryGeneration != generation_) {
        scheduleReload();
        return false;
    }
    return true;
}

void HistoryTableModel::scheduleReload() const
{
    if (reloadQueued_)
        return;
    reloadQueued_ = true;
    // The reset runs later because a reset inside rowCount or data, which views call, would
    // reenter the model. Reload clears the flag, so a queued reset after an explicit Reload does
    // nothing, and Qt drops the call if the model is destroyed first.
    QTimer::singleShot(0, const_cast<HistoryTableModel *>(this), [this] {
        if (reloadQueued_)
            const_cast<HistoryTableModel *>(this)->Reload();
    });
}

int HistoryTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !current())
        return 0;
    return shown_;
}

QDateTime HistoryTableModel::RowTime(int row) const
{
    // An invalid time outside the shown rows, including when the rows held fell below shown_.
    if (row < 0 || row >= shown_ || !current() || size_t(row) >= channel_->QueryRows.size())
        return {};
    return channel_->QueryRows[size_t(row)].Time;
}

int HistoryTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant HistoryTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !current() || index.row() >= shown_ || size_t(index.row()) >= channel_->QueryRows.size())
        return {};
    const HistoryRow &row = channel_->QueryRows[size_t(index.row())];
    if (role == Qt::TextAlignmentRole)
        return index.column() == 0 ? int(Qt::AlignCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    if (index.column() == 0)
        return ShownDateTime(row.Time);
    return GeneralFloatText(row.Value);
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section == 0 ? titleTime_ : titleValue_;
}

bool HistoryTableModel::canFetchMore(const QModelIndex &parent) const
{
    if (parent.isValid() || !current())
        return false;
    // Rows asked for from a reader: none to fetch until they come.
    return size_t(shown_) < channel_->QueryRows.size() || (!channel_->HistoryComplete() && !askedMore_);
}

void HistoryTableModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // A shortfall in held rows is read from the channel directly; a request elsewhere goes out
    // only when every held row is already shown, and askedMore_ keeps it to one at a time.
    if (size_t(shown_) + kFetchBlock > channel_->QueryRows.size()) {
        if (!channel_->RowsWaitElsewhere()) {
            channel_->FetchHistory(int(size_t(shown_) + kFetchBlock - channel_->QueryRows.size()));
        } else if (size_t(shown_) == channel_->QueryRows.size() && askMore_) {
            askedMore_ = true;
            askMore_(*channel_);
        }
    }
    showUpTo(shown_ + kFetchBlock);
}

void HistoryTableModel::MoreRowsCame()
{
    askedMore_ = false;
    if (current())
        showUpTo(int(channel_->QueryRows.size()));
}

void HistoryTableModel::showUpTo(int rows)
{
    // Never goes past the rows held and never shrinks shown_.
    const int last = std::min(int(channel_->QueryRows.size()), rows);
    if (last <= shown_)
        return;
    beginInsertRows(QModelIndex(), shown_, last - 1);
    shown_ = last;
    endInsertRows();
}
