#pragma once

#include "player/playlist.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>
#include <vector>

namespace pyxton {

// The playlist as the list view shows it: title (or file name), author and
// duration per entry, the one playing in bold. Rows are dragged within the
// list to reorder it; files and folders dropped from outside are added.
class PlaylistModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TitleColumn, AuthorColumn, DurationColumn, ColumnCount };

    explicit PlaylistModel(player::Playlist& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // Called around every change to the list, so the view follows.
    void Reset();
    void RowsChanged(std::size_t first, std::size_t last);

    // Files and folders dropped from outside, as local paths.
    std::function<void(const QStringList& paths)> onDropPaths;
    // Rows dragged within the list, and where they were dropped.
    std::function<void(const std::vector<std::size_t>& rows, std::size_t before)> onMoveRows;

private:
    player::Playlist& list_;
};

} // namespace pyxton
