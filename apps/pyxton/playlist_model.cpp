#include "apps/pyxton/playlist_model.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIODevice>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <set>

namespace pyxton {
namespace {

const QString kRowsType = QStringLiteral("application/x-pyxton-playlist-rows");

QString FromPath(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

} // namespace

PlaylistModel::PlaylistModel(player::Playlist& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list) {}

int PlaylistModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(list_.Size());
}

int PlaylistModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PlaylistModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= list_.Size()) {
        return {};
    }
    const auto row = static_cast<std::size_t>(index.row());
    const player::PlaylistEntry& entry = list_.Entries()[row];
    if (role == Qt::FontRole) {
        QFont font;
        font.setBold(list_.Current() == row);
        return font;
    }
    if (role == Qt::ToolTipRole) {
        QString tip = FromPath(entry.path);
        if (entry.facts && !entry.facts->playable) {
            tip += QStringLiteral("\n") + QString::fromStdString(entry.facts->problem);
        }
        return tip;
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    const auto& facts = entry.facts;
    switch (index.column()) {
    case TitleColumn: {
        QString title = facts && !facts->title.empty() ? QString::fromStdString(facts->title)
                                                       : QFileInfo(FromPath(entry.path)).fileName();
        if (!entry.allSongs || entry.song != 1) {
            title += QStringLiteral(" (song %1)").arg(entry.song);
        }
        return title;
    }
    case AuthorColumn:
        return facts ? QString::fromStdString(facts->author) : QString();
    case DurationColumn:
        if (!facts) {
            return QString();
        }
        if (!facts->playable) {
            return QStringLiteral("cannot play");
        }
        return QString::fromStdString(player::MinutesSeconds(static_cast<std::int64_t>(facts->frames)));
    default:
        return {};
    }
}

QVariant PlaylistModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case TitleColumn:
        return QStringLiteral("Title");
    case AuthorColumn:
        return QStringLiteral("Author");
    case DurationColumn:
        return QStringLiteral("Time");
    default:
        return {};
    }
}

Qt::ItemFlags PlaylistModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags base = QAbstractTableModel::flags(index);
    return index.isValid() ? base | Qt::ItemIsDragEnabled : base | Qt::ItemIsDropEnabled;
}

Qt::DropActions PlaylistModel::supportedDropActions() const {
    return Qt::MoveAction | Qt::CopyAction;
}

QStringList PlaylistModel::mimeTypes() const {
    return {kRowsType, QStringLiteral("text/uri-list")};
}

QMimeData* PlaylistModel::mimeData(const QModelIndexList& indexes) const {
    std::set<int> rows;
    for (const QModelIndex& index : indexes) {
        rows.insert(index.row());
    }
    QByteArray encoded;
    for (const int row : rows) {
        encoded += QByteArray::number(row) + ' ';
    }
    auto data = std::make_unique<QMimeData>();
    data->setData(kRowsType, encoded);
    // The view takes the data over.
    return data.release();
}

bool PlaylistModel::dropMimeData(const QMimeData* data, Qt::DropAction /*action*/, int row, int /*column*/,
                                 const QModelIndex& parent) {
    std::size_t before = list_.Size();
    if (row >= 0) {
        before = static_cast<std::size_t>(row);
    } else if (parent.isValid()) {
        before = static_cast<std::size_t>(parent.row());
    }
    if (data->hasFormat(kRowsType)) {
        std::vector<std::size_t> rows;
        for (const QByteArray& part : data->data(kRowsType).split(' ')) {
            bool ok = false;
            const int value = part.toInt(&ok);
            if (ok && value >= 0) {
                rows.push_back(static_cast<std::size_t>(value));
            }
        }
        if (onMoveRows) {
            onMoveRows(rows, before);
        }
        // The move is done here; the view must not remove the dragged rows.
        return false;
    }
    if (data->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                paths.push_back(url.toLocalFile());
            }
        }
        if (onDropPaths && !paths.isEmpty()) {
            onDropPaths(paths);
        }
        return true;
    }
    return false;
}

void PlaylistModel::Reset() {
    beginResetModel();
    endResetModel();
}

void PlaylistModel::RowsChanged(std::size_t first, std::size_t last) {
    if (list_.Empty() || first >= list_.Size()) {
        return;
    }
    last = std::min(last, list_.Size() - 1);
    emit dataChanged(index(static_cast<int>(first), 0), index(static_cast<int>(last), ColumnCount - 1));
}

} // namespace pyxton
