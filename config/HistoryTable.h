#pragma once

// The channel panel's data tab: a read-only table of the rows of the channel's history
// query (LOG_TIME, LOG_VALUE, newest first). Rows are fetched from the query's open
// cursor as the table is scrolled, a block at a time, so a window of a million rows
// opens at once. When the query is opened or closed elsewhere the table starts over.
// Rows whose cursor a reader off the window's thread holds (a database on a server) are
// asked for as the table is scrolled and shown when they come (MoreRowsCame).

#include <QAbstractTableModel>

#include <QDateTime>

#include <functional>

class KlChannel;

class HistoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kFetchBlock = 256;

    explicit HistoryTableModel(QObject *parent = nullptr);
    // The channel whose query the table shows (null: none).
    void SetChannel(KlChannel *channel);
    KlChannel *Channel() const { return channel_; }
    // The table shows the rows of the channel's current query (none pending a reload).
    bool Showing() const { return current(); }
    // The time of a row the table shows; invalid when there is none such.
    QDateTime RowTime(int row) const;
    // The data source's switch: a disabled table shows no rows.
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    // Starts over from the channel's current rows.
    void Reload();
    // Asks for the rows that follow when they wait in a reader's cursor
    // (KlChannel::RowsWaitElsewhere); they come to MoreRowsCame.
    void SetAskMore(std::function<void(KlChannel &)> ask) { askMore_ = std::move(ask); }
    // The rows asked for came (or none will): the table shows those the channel holds.
    void MoreRowsCame();
    void SetTitles(const QString &time, const QString &value);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    bool current() const;
    // The channel's rows up to that many are shown.
    void showUpTo(int rows);
    void scheduleReload() const;

    KlChannel *channel_ = nullptr;
    bool enabled_ = false;
    int shown_ = 0;       // rows of QueryRows the view has been told of
    int generation_ = -1; // the query generation those rows belong to
    mutable bool reloadQueued_ = false;
    bool askedMore_ = false;  // rows that follow were asked for and have not come
    std::function<void(KlChannel &)> askMore_;
    QString titleTime_, titleValue_;
};
