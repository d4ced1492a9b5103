#include "apps/pyxton/playlist_panel.h"

#include "apps/pyxton/playlist_model.h"
#include "apps/pyxton/qt_owned.h"
#include "platform/file.h"
#include "player/m3u.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <span>

namespace pyxton {
namespace {

const QString kListFilter = QStringLiteral("Playlists (*.m3u *.m3u8);;All files (*)");
constexpr int kRefreshMs = 200;
// Problems listed in one box at most; the rest are counted.
constexpr int kShownProblems = 10;

std::string ToPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString FromPath(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// Seeks on a click or drag on the bar, and only then: the bar keeps every
// other behaviour it had.
class BarSeeker final : public QObject {
public:
    BarSeeker(QProgressBar* bar, std::function<void(double)> seek) : QObject(bar), seek_(std::move(seek)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* bar = qobject_cast<QProgressBar*>(watched);
        if (bar == nullptr || bar->width() <= 0) {
            return false;
        }
        const bool press = event->type() == QEvent::MouseButtonPress;
        const bool drag = event->type() == QEvent::MouseMove &&
                          (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton) != 0;
        if ((press && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) || drag) {
            const double x = static_cast<QMouseEvent*>(event)->position().x();
            seek_(std::clamp(x / bar->width(), 0.0, 1.0));
            return true;
        }
        return false;
    }

private:
    std::function<void(double)> seek_;
};

} // namespace

PanelSeams QtPanelSeams() {
    PanelSeams seams;
    seams.enabled = true;
    seams.chooseFiles = [](QWidget* parent, const QString& title, const QString& folder,
                           const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, title, folder, filter);
    };
    seams.chooseFolder = [](QWidget* parent, const QString& title, const QString& folder) {
        return QFileDialog::getExistingDirectory(parent, title, folder);
    };
    seams.chooseOpenList = [](QWidget* parent, const QString& title, const QString& folder,
                              const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, folder, filter);
    };
    seams.chooseSaveList = [](QWidget* parent, const QString& title, const QString& folder,
                              const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, folder, filter);
    };
    return seams;
}

PlaylistPanel::PlaylistPanel(player::Player& player, PanelSeams seams, QWidget* parent)
    : QWidget(parent), player_(player), seams_(std::move(seams)),
      model_(std::make_unique<PlaylistModel>(list_)), lastFolder_(QDir::currentPath()),
      scanner_(std::make_unique<player::TuneScanner>(
          [this](std::function<void()> call) { answers_.Post(std::move(call)); })) {
    Build();
}

PlaylistPanel::~PlaylistPanel() {
    scanner_.reset();
}

void PlaylistPanel::Build() {
    view_ = QtOwned<QTreeView>(this);
    view_->setObjectName(QStringLiteral("PlaylistView"));
    view_->setModel(model_.get());
    view_->setRootIsDecorated(false);
    view_->setUniformRowHeights(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setDragDropMode(QAbstractItemView::DragDrop);
    view_->setDefaultDropAction(Qt::MoveAction);
    view_->setDropIndicatorShown(true);
    view_->setAcceptDrops(true);
    view_->header()->setStretchLastSection(false);
    view_->header()->setSectionResizeMode(PlaylistModel::TitleColumn, QHeaderView::Stretch);
    view_->setColumnWidth(PlaylistModel::AuthorColumn, 140);
    view_->setColumnWidth(PlaylistModel::DurationColumn, 60);
    connect(view_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { PlayRow(static_cast<std::size_t>(index.row())); });
    model_->onDropPaths = [this](const QStringList& paths) { AddPaths(paths); };
    model_->onMoveRows = [this](const std::vector<std::size_t>& rows, std::size_t before) {
        list_.Move(rows, before);
        ListChanged();
    };

    side_ = QtOwned<QWidget>(this);
    side_->setObjectName(QStringLiteral("NowPlayingPanel"));
    nowPlaying_ = QtOwned<QLabel>(side_);
    nowPlaying_->setObjectName(QStringLiteral("NowPlaying"));
    nowPlaying_->setWordWrap(true);
    nowPlaying_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    repeat_ = QtOwned<QComboBox>(side_);
    repeat_->setObjectName(QStringLiteral("Repeat"));
    repeat_->addItems(
        {QStringLiteral("Repeat off"), QStringLiteral("Repeat all"), QStringLiteral("Repeat one")});
    connect(repeat_, &QComboBox::currentIndexChanged, this,
            [this](int index) { SetRepeat(static_cast<player::Repeat>(std::clamp(index, 0, 2))); });
    shuffle_ = QtOwned<QCheckBox>(QStringLiteral("Shuffle"), side_);
    shuffle_->setObjectName(QStringLiteral("Shuffle"));
    connect(shuffle_, &QCheckBox::toggled, this, [this](bool on) { SetShuffle(on); });

    auto* buttons = QtOwned<QHBoxLayout>();
    const auto button = [this, buttons](const char* name, const QString& caption,
                                        void (PlaylistPanel::*act)()) {
        auto* b = QtOwned<QPushButton>(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        // Space is the play/stop key here, not a click on whichever button has focus.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [this, act] { (this->*act)(); });
        buttons->addWidget(b);
    };
    button("AddFiles", QStringLiteral("Add Files"), &PlaylistPanel::AddFiles);
    button("AddFolder", QStringLiteral("Add Folder"), &PlaylistPanel::AddFolder);
    button("Remove", QStringLiteral("Remove"), &PlaylistPanel::RemoveSelected);
    button("ClearList", QStringLiteral("Clear"), &PlaylistPanel::Clear);
    button("OpenList", QStringLiteral("Open List"), &PlaylistPanel::OpenList);
    button("SaveList", QStringLiteral("Save List"), &PlaylistPanel::SaveList);

    auto* modes = QtOwned<QHBoxLayout>();
    modes->addWidget(repeat_);
    modes->addWidget(shuffle_);
    auto* side = QtOwned<QVBoxLayout>(side_);
    side->setContentsMargins(0, 0, 0, 0);
    side->addWidget(nowPlaying_, 1);
    side->addLayout(modes);

    auto* layout = QtOwned<QVBoxLayout>(this);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);

    refresh_ = QtOwned<QTimer>(this);
    refresh_->setInterval(kRefreshMs);
    connect(refresh_, &QTimer::timeout, this, [this] { RefreshNowPlaying(); });
    refresh_->start();
    RefreshNowPlaying();
}

// --- Hooks -------------------------------------------------------------------

void PlaylistPanel::Place(const QRect& beside, const QRect& below) {
    side_->setParent(parentWidget());
    side_->setGeometry(beside);
    side_->show();
    setGeometry(below);
}

void PlaylistPanel::LoadedByLoadFile(const std::string& path) {
    ForgetExaminations();
    list_.Clear();
    list_.Add(path);
    list_.Start();
    // Load File has loaded it already; only its facts are new.
    player::EntryFacts found = player::EntryFactsOf(player_.Facts());
    found.playable = player_.StreamSize() >= 2 * player::FrameSize;
    // Load File plays the file's first song only.
    found.songCount = 1;
    list_.SetFacts(list_.Entries()[0].id, found);
    resumeAt_ = 0;
    ListChanged();
}

void PlaylistPanel::TuneEnded() {
    const auto before = list_.Current();
    const auto next = list_.AfterEnd();
    if (next && before && *next == *before && list_.LoopsCurrent()) {
        // Alone in the list now: it goes on from its loop frame.
        player_.SetPlayOnce(false);
        player_.Seek(player_.Facts().loopFrame - 1);
        player_.Play();
        return;
    }
    LoadFromInTurn(next);
}

bool PlaylistPanel::TakesMessage(const std::string& text) {
    if (!quietLoad_) {
        return false;
    }
    quietMessage_ = text;
    return true;
}

void PlaylistPanel::AttachProgressBar(QProgressBar* bar) {
    bar_ = bar;
    bar->installEventFilter(QtOwned<BarSeeker>(bar, [this](double fraction) { SeekToFraction(fraction); }));
}

void PlaylistPanel::InstallKeys(QWidget* window, const std::function<bool()>& portOpen) {
    const auto key = [window](const QKeySequence& sequence, std::function<void()> act) {
        auto* shortcut = QtOwned<QShortcut>(sequence, window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, window, std::move(act));
    };
    key(QKeySequence(Qt::Key_Space), [this, portOpen] {
        if (portOpen()) {
            PlayStop();
        }
    });
    key(QKeySequence(Qt::Key_N), [this] { Next(); });
    key(QKeySequence(Qt::Key_P), [this] { Previous(); });
    key(QKeySequence(Qt::Key_Left), [this] { SeekBy(-SeekStepFrames); });
    key(QKeySequence(Qt::Key_Right), [this] { SeekBy(SeekStepFrames); });
    key(QKeySequence(Qt::Key_Delete), [this] { RemoveSelected(); });
    window->setAcceptDrops(true);
}

QStringList PlaylistPanel::DroppedPaths(const QMimeData* data) {
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile());
        }
    }
    return paths;
}

bool PlaylistPanel::RestoreSettings(QComboBox* ports, QWidget* window) {
    if (seams_.settingsFile.isEmpty()) {
        return false;
    }
    QSettings settings(seams_.settingsFile, QSettings::IniFormat);
    const QByteArray port = settings.value(QStringLiteral("port")).toByteArray();
    // A port that is gone is simply not selected.
    for (int i = 0; !port.isEmpty() && i < ports->count(); ++i) {
        if (ports->itemData(i).toByteArray() == port) {
            ports->setCurrentIndex(i);
        }
    }
    const QString folder = settings.value(QStringLiteral("folder")).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        lastFolder_ = folder;
    }
    repeat_->setCurrentIndex(std::clamp(settings.value(QStringLiteral("repeat"), 0).toInt(), 0, 2));
    shuffle_->setChecked(settings.value(QStringLiteral("shuffle"), false).toBool());
    const QByteArray list = settings.value(QStringLiteral("playlist")).toByteArray();
    if (!list.isEmpty()) {
        const player::M3uRead read = player::ParseM3u(std::string_view(list.constData(), list.size()), "/");
        for (const player::M3uEntry& entry : read.entries) {
            list_.Add(entry.path, entry.song, entry.allSongs);
        }
        ListChanged();
        ExamineRows(0, list_.Size());
    }
    const QByteArray place = settings.value(QStringLiteral("geometry")).toByteArray();
    return !place.isEmpty() && window->restoreGeometry(place);
}

void PlaylistPanel::SaveSettings(const QComboBox* ports, const QWidget* window) {
    if (seams_.settingsFile.isEmpty()) {
        return;
    }
    QSettings settings(seams_.settingsFile, QSettings::IniFormat);
    if (ports->currentIndex() >= 0) {
        settings.setValue(QStringLiteral("port"), ports->currentData().toByteArray());
    }
    settings.setValue(QStringLiteral("folder"), lastFolder_);
    settings.setValue(QStringLiteral("repeat"), repeat_->currentIndex());
    settings.setValue(QStringLiteral("shuffle"), shuffle_->isChecked());
    const std::string text = player::WriteM3u(list_.Entries(), "/");
    settings.setValue(QStringLiteral("playlist"),
                      QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    settings.setValue(QStringLiteral("geometry"), window->saveGeometry());
}

// --- Adding and removing ------------------------------------------------------

void PlaylistPanel::RememberFolder(const QString& folder) {
    if (!folder.isEmpty()) {
        lastFolder_ = folder;
    }
}

void PlaylistPanel::SetTuneFilter(const QString& filter) {
    tuneFilter_ = filter;
}

void PlaylistPanel::AddFiles() {
    const QStringList files =
        seams_.chooseFiles(window(), QStringLiteral("Add Files"), lastFolder_, tuneFilter_);
    if (!files.isEmpty()) {
        RememberFolder(QFileInfo(files.front()).absolutePath());
        AddPaths(files);
    }
}

void PlaylistPanel::AddFolder() {
    const QString folder = seams_.chooseFolder(window(), QStringLiteral("Add Folder"), lastFolder_);
    if (!folder.isEmpty()) {
        RememberFolder(folder);
        AddPaths({folder});
    }
}

void PlaylistPanel::AddPaths(const QStringList& paths) {
    std::vector<std::string> names;
    for (const QString& path : paths) {
        names.push_back(ToPath(path));
    }
    ++scansOut_;
    WorkChanged();
    scanner_->Scan(std::move(names), [this](const player::Expansion& expansion) { Added(expansion); });
}

void PlaylistPanel::Added(const player::Expansion& expansion) {
    --scansOut_;
    const std::size_t first = list_.Size();
    for (const player::M3uEntry& entry : expansion.entries) {
        list_.Add(entry.path, entry.song, entry.allSongs);
    }
    ListChanged();
    ExamineRows(first, list_.Size());
    QStringList problems;
    for (const std::string& problem : expansion.problems) {
        problems.push_back(FromPath(problem));
    }
    WorkChanged();
    Report(problems, QStringLiteral("Some names could not be added:"));
}

void PlaylistPanel::ExamineRows(std::size_t first, std::size_t last) {
    std::vector<player::TuneScanner::Job> jobs;
    for (std::size_t row = first; row < last && row < list_.Size(); ++row) {
        const player::PlaylistEntry& entry = list_.Entries()[row];
        if (!entry.facts) {
            jobs.push_back({entry.id, entry.path, entry.song});
        }
    }
    if (!jobs.empty()) {
        examinationsOut_ += jobs.size();
        scanner_->Examine(std::move(jobs), [this](const std::vector<player::TuneScanner::Result>& results) {
            FactsFound(results);
        });
        WorkChanged();
    }
}

void PlaylistPanel::FactsFound(const std::vector<player::TuneScanner::Result>& results) {
    examinationsOut_ -= std::min(examinationsOut_, results.size());
    const std::size_t before = list_.Size();
    std::size_t low = list_.Size();
    std::size_t high = 0;
    for (const auto& result : results) {
        if (const auto row = list_.IndexOf(result.id)) {
            list_.SetFacts(result.id, result.facts);
            low = std::min(low, *row);
            high = std::max(high, *row);
        }
    }
    if (list_.Size() != before) {
        // Songs of a multi-song file came in as entries of their own.
        ListChanged();
        ExamineRows(0, list_.Size());
    } else if (low <= high) {
        model_->RowsChanged(low, high);
    }
    WorkChanged();
}

void PlaylistPanel::RemoveSelected() {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
        rows.push_back(static_cast<std::size_t>(index.row()));
    }
    if (rows.empty()) {
        return;
    }
    list_.Remove(rows);
    ListChanged();
}

void PlaylistPanel::Clear() {
    ForgetExaminations();
    list_.Clear();
    ListChanged();
}

void PlaylistPanel::OpenList() {
    const QString path =
        seams_.chooseOpenList(window(), QStringLiteral("Open Playlist"), lastFolder_, kListFilter);
    if (!path.isEmpty()) {
        RememberFolder(QFileInfo(path).absolutePath());
        OpenListFile(path);
    }
}

void PlaylistPanel::OpenListFile(const QString& path) {
    ForgetExaminations();
    list_.Clear();
    ListChanged();
    AddPaths({path});
}

void PlaylistPanel::SaveList() {
    QString path = seams_.chooseSaveList(window(), QStringLiteral("Save Playlist"), lastFolder_, kListFilter);
    if (path.isEmpty()) {
        return;
    }
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".m3u8");
    }
    RememberFolder(QFileInfo(path).absolutePath());
    SaveListFile(path);
}

bool PlaylistPanel::SaveListFile(const QString& path) {
    const std::filesystem::path where(ToPath(QFileInfo(path).absoluteFilePath()));
    const std::string text = player::WriteM3u(list_.Entries(), where.parent_path());
    const platform::FileError error = platform::WriteFileAtomically(
        where.string(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (error) {
        if (seams_.showMessage) {
            seams_.showMessage(QStringLiteral("Cannot save the playlist: ") +
                               QString::fromStdString(platform::Describe(error)) + QStringLiteral("."));
        }
        return false;
    }
    return true;
}

void PlaylistPanel::Report(const QStringList& problems, const QString& what) {
    if (problems.isEmpty() || !seams_.showMessage) {
        return;
    }
    QStringList shown = problems.mid(0, kShownProblems);
    if (problems.size() > kShownProblems) {
        shown.push_back(QStringLiteral("... and %1 more").arg(problems.size() - kShownProblems));
    }
    seams_.showMessage(what + QStringLiteral("\n") + shown.join(QLatin1Char('\n')));
}

// --- Playing ------------------------------------------------------------------

bool PlaylistPanel::Load(std::size_t row, bool byUser) {
    if (row >= list_.Size()) {
        return false;
    }
    const player::PlaylistEntry entry = list_.Entries()[row];
    quietLoad_ = !byUser;
    quietMessage_.reset();
    const bool loaded = player_.Load(entry.path, tunes::ReadOptions{entry.song});
    quietLoad_ = false;
    player::EntryFacts found;
    if (loaded) {
        found = player::EntryFactsOf(player_.Facts());
    } else {
        found.playable = false;
        found.problem = quietMessage_.value_or("too short to play: a tune needs at least two frames");
    }
    list_.SetFacts(entry.id, found);
    player_.SetPlayOnce(!list_.LoopsCurrent());
    resumeAt_ = 0;
    ListChanged();
    return loaded;
}

void PlaylistPanel::LoadFromInTurn(std::optional<std::size_t> row) {
    // Each entry is tried at most once per turn, so a list of files that
    // cannot play ends rather than spins.
    for (std::size_t tries = 0; row && tries < list_.Size(); ++tries) {
        if (Load(*row, false)) {
            return;
        }
        row = list_.AfterEnd();
    }
    player_.Stop();
}

void PlaylistPanel::PlayRow(std::size_t row) {
    if (row >= list_.Size()) {
        return;
    }
    list_.Choose(row);
    Load(row, true);
}

void PlaylistPanel::Next() {
    if (const auto row = list_.Next()) {
        Load(*row, true);
    }
}

void PlaylistPanel::Previous() {
    if (const auto row = list_.Previous()) {
        Load(*row, true);
    }
}

void PlaylistPanel::PlayStop() {
    if (player_.StreamSize() == 0) {
        return;
    }
    if (player_.Playing()) {
        resumeAt_ = player_.FrameSent() + 1;
        player_.Stop();
    } else {
        player_.Play();
        if (resumeAt_ > 0) {
            player_.Seek(resumeAt_);
        }
        resumeAt_ = 0;
    }
}

void PlaylistPanel::SeekBy(std::int64_t frames) {
    const std::int64_t length = player_.Facts().frames;
    if (length <= 0) {
        return;
    }
    if (player_.Playing()) {
        player_.Seek(player::SeekBy(player_.FrameSent(), frames, length));
    } else {
        resumeAt_ = player::SeekBy(resumeAt_, frames, length);
    }
}

void PlaylistPanel::SeekToFraction(double fraction) {
    const std::int64_t length = player_.Facts().frames;
    if (length <= 0) {
        return;
    }
    const std::int64_t frame = player::SeekFrame(fraction, length);
    player_.Seek(frame);
    if (!player_.Playing()) {
        resumeAt_ = frame;
    }
    if (bar_ != nullptr) {
        bar_->setValue(
            static_cast<int>(std::lround(100.0 * static_cast<double>(frame) / static_cast<double>(length))));
    }
}

void PlaylistPanel::SetRepeat(player::Repeat repeat) {
    list_.SetRepeat(repeat);
    if (repeat_->currentIndex() != static_cast<int>(repeat)) {
        repeat_->setCurrentIndex(static_cast<int>(repeat));
    }
    player_.SetPlayOnce(!list_.LoopsCurrent());
}

void PlaylistPanel::SetShuffle(bool shuffle) {
    list_.SetShuffle(shuffle);
    if (shuffle_->isChecked() != shuffle) {
        shuffle_->setChecked(shuffle);
    }
}

void PlaylistPanel::ListChanged() {
    model_->Reset();
    if (list_.Current()) {
        player_.SetPlayOnce(!list_.LoopsCurrent());
    }
    RefreshNowPlaying();
}

void PlaylistPanel::ForgetExaminations() {
    const std::size_t dropped = scanner_->ForgetExaminations();
    examinationsOut_ -= std::min(examinationsOut_, dropped);
    WorkChanged();
}

bool PlaylistPanel::Busy() const {
    return scansOut_ > 0 || examinationsOut_ > 0;
}

void PlaylistPanel::WorkChanged() {
    // The list says it is still filling in: names and lengths may yet change.
    if (Busy()) {
        view_->viewport()->setCursor(Qt::BusyCursor);
        busyShown_ = true;
    } else if (busyShown_) {
        view_->viewport()->unsetCursor();
        busyShown_ = false;
    }
}

void PlaylistPanel::SetNotice(const QString& text) {
    notice_ = text;
    RefreshNowPlaying();
}

QString PlaylistPanel::NowPlaying() const {
    return nowPlaying_->text();
}

void PlaylistPanel::RefreshNowPlaying() {
    const auto row = list_.Current();
    if (!row || player_.StreamSize() == 0) {
        nowPlaying_->setText(!notice_.isEmpty() ? notice_
                             : list_.Empty()    ? QStringLiteral("Nothing to play")
                                                : QStringLiteral("%1 entries").arg(list_.Size()));
        return;
    }
    const player::PlaylistEntry& entry = list_.Entries()[*row];
    const player::TuneFacts facts = player_.Facts();
    QString title = facts.title.empty() ? QFileInfo(FromPath(entry.path)).fileName()
                                        : QString::fromStdString(facts.title);
    if (!facts.author.empty()) {
        title += QStringLiteral(" \u2013 ") + QString::fromStdString(facts.author);
    }
    const QString format =
        facts.format.empty() ? QStringLiteral("AYR") : QString::fromStdString(facts.format);
    const std::int64_t elapsed =
        player_.Playing() ? std::max<std::int64_t>(player_.FrameSent(), 0) : resumeAt_;
    nowPlaying_->setText(QStringLiteral("%1\n%2  %3 / %4  %5 of %6")
                             .arg(title, format, QString::fromStdString(player::MinutesSeconds(elapsed)),
                                  QString::fromStdString(player::MinutesSeconds(facts.frames)))
                             .arg(*row + 1)
                             .arg(list_.Size()));
}

} // namespace pyxton
