#pragma once

#include "platform/main_queue.h"
#include "player/player.h"
#include "player/playlist.h"
#include "player/tune_scanner.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRect;
class QTimer;
class QTreeView;

class QMimeData;

namespace pyxton {

class PlaylistModel;

// What the playlist takes from the system; tests put fakes here.
struct PanelSeams {
    // Off leaves the window as its description has it, and nothing else.
    bool enabled = false;
    // Where settings live between runs; empty: nothing is remembered.
    QString settingsFile;
    // Multi-selection open dialog; returns the names chosen, none when cancelled.
    std::function<QStringList(QWidget* parent, const QString& title, const QString& folder,
                              const QString& filter)>
        chooseFiles;
    std::function<QString(QWidget* parent, const QString& title, const QString& folder)> chooseFolder;
    std::function<QString(QWidget* parent, const QString& title, const QString& folder,
                          const QString& filter)>
        chooseOpenList;
    std::function<QString(QWidget* parent, const QString& title, const QString& folder,
                          const QString& filter)>
        chooseSaveList;
    // A box with plain words; modal.
    std::function<void(const QString& text)> showMessage;
};

// The real dialogs.
PanelSeams QtPanelSeams();

// The playlist, now playing, seeking and the keys, beside the original
// controls. It drives the window's player; the window calls the hooks.
class PlaylistPanel final : public QWidget {
    Q_OBJECT

public:
    // How far Left and Right move.
    static constexpr std::int64_t SeekStepFrames = std::int64_t{5} * 50;

    PlaylistPanel(player::Player& player, PanelSeams seams, QWidget* parent);
    ~PlaylistPanel() override;
    PlaylistPanel(const PlaylistPanel&) = delete;
    PlaylistPanel& operator=(const PlaylistPanel&) = delete;

    // --- Hooks for the window ---
    // Now playing with Repeat and Shuffle go beside the original controls,
    // the list and its buttons below them.
    void Place(const QRect& beside, const QRect& below);
    // Load File loaded this file: it is now the whole list, and it loops.
    void LoadedByLoadFile(const std::string& path);
    // The name filters Add Files offers: Load File's, so both name the same
    // tunes.
    void SetTuneFilter(const QString& filter);
    void TuneEnded();
    // True when a message from the player belongs to a load the panel made
    // by itself (the next tune in turn): the entry shows it instead of a box.
    bool TakesMessage(const std::string& text);
    // Clicks and drags on the bar seek.
    void AttachProgressBar(QProgressBar* bar);
    // Space, N, P, Left, Right and Delete anywhere in window, and files and
    // folders dropped on it.
    void InstallKeys(QWidget* window, const std::function<bool()>& portOpen);
    // Settings: the port, the folder last used, the list, Repeat and Shuffle
    // and where the window was. Restore returns whether a place was restored.
    bool RestoreSettings(QComboBox* ports, QWidget* window);
    void SaveSettings(const QComboBox* ports, const QWidget* window);
    // Words the now-playing place shows while nothing is loaded; empty for
    // none.
    void SetNotice(const QString& text);

    // --- What the controls do; public for tests ---
    void AddFiles();
    void AddFolder();
    void AddPaths(const QStringList& paths);
    // The local files and folders a drag carries.
    static QStringList DroppedPaths(const QMimeData* data);
    void RemoveSelected();
    void Clear();
    void OpenList();
    void SaveList();
    void OpenListFile(const QString& path);
    bool SaveListFile(const QString& path);
    // Plays a listed entry (double-click).
    void PlayRow(std::size_t row);
    void Next();
    void Previous();
    void PlayStop();
    void SeekBy(std::int64_t frames);
    void SeekToFraction(double fraction);
    void SetRepeat(player::Repeat repeat);
    void SetShuffle(bool shuffle);

    [[nodiscard]] const player::Playlist& List() const { return list_; }
    [[nodiscard]] QTreeView* View() const { return view_; }
    [[nodiscard]] QString NowPlaying() const;
    // Whether listings or facts asked for have yet to reach the list: read,
    // being read, or read and waiting to be applied.
    [[nodiscard]] bool Busy() const;

private:
    void Build();
    // Loads the entry; a load the user asked for reports a failure in a box,
    // one in turn marks the entry and goes on to the next.
    bool Load(std::size_t row, bool byUser);
    void LoadFromInTurn(std::optional<std::size_t> row);
    void Added(const player::Expansion& expansion);
    void ExamineRows(std::size_t first, std::size_t last);
    void FactsFound(const std::vector<player::TuneScanner::Result>& results);
    void ListChanged();
    void RefreshNowPlaying();
    void Report(const QStringList& problems, const QString& what);
    void RememberFolder(const QString& folder);
    void ForgetExaminations();
    // After each change of what is out with the scanner.
    void WorkChanged();

    player::Player& player_;
    PanelSeams seams_;
    player::Playlist list_;
    std::unique_ptr<PlaylistModel> model_;
    QTreeView* view_ = nullptr;
    QWidget* side_ = nullptr;
    QLabel* nowPlaying_ = nullptr;
    QComboBox* repeat_ = nullptr;
    QCheckBox* shuffle_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QTimer* refresh_ = nullptr;
    QString lastFolder_;
    QString tuneFilter_;
    QString notice_;
    // The message of a load made in turn, taken instead of a box.
    bool quietLoad_ = false;
    std::optional<std::string> quietMessage_;
    // Where Space plays on from after it stopped playback; 0: the start.
    std::int64_t resumeAt_ = 0;
    // What the scanner owes: listings asked for, and examinations neither
    // answered nor forgotten. Counted here, on the thread that applies the
    // answers, so nothing is idle while an answer waits in the main queue.
    std::size_t scansOut_ = 0;
    std::size_t examinationsOut_ = 0;
    bool busyShown_ = false;
    // The scanner's answers, on their way to the main thread; outlives the
    // scanner, so nothing posts once it has gone.
    platform::MainQueuePoster answers_;
    // Last: stopped and joined before anything its results reach goes.
    std::unique_ptr<player::TuneScanner> scanner_;
};

} // namespace pyxton
