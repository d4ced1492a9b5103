#pragma once

#include "apps/pyxton/channel_view.h"
#include "apps/pyxton/message_box.h"
#include "apps/pyxton/open_dialog.h"
#include "apps/pyxton/playlist_panel.h"
#include "platform/main_queue.h"
#include "platform/port_candidates.h"
#include "player/player.h"
#include "serial/comm_port.h"

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QCloseEvent;
class QComboBox;
class QGroupBox;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QTimer;

namespace Ui {
class Form1;
}

namespace pyxton {

// What the window takes from the system; tests put recording fakes here.
struct FormSeams {
    // Caption of every message box.
    QString applicationTitle;
    // Shows a modal box and returns once it is dismissed.
    std::function<void(const BoxContent&)> showBox = ShowBox;
    TOpenDialog::ExecuteProc executeOpenDialog = TOpenDialog::ExecuteQtDialog;
    std::function<void(std::vector<std::string>*)> enumComPorts = serial::EnumComPorts;
    // What the system lists without opening anything: the window with the
    // playlist reads it every portRescan while the port is closed, and lists
    // the ports again (enumComPorts) when it has changed.
    std::function<std::vector<std::string>()> listPortCandidates = [] {
        return platform::ListSerialPortCandidates();
    };
    std::chrono::milliseconds portRescan{2000};
    player::ClockBackend clock;
    // Sizes a register stream for its load; runs on the load's own thread.
    player::StreamAllocator allocate = player::ResizeStream;
    PanelSeams panel;
};

// The program's one window.
class TForm1 final : public QWidget, private player::PlayerView {
    Q_OBJECT

public:
    static constexpr const char* VersionCaption = "Pyxton Ver. 1.3";

    // Builds the window from its stored description, applies the stored
    // settings of ComPort1 and OpenDialog1, then runs FormCreate.
    explicit TForm1(FormSeams seams, QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Members, in the order of the window's description. The widgets belong
    // to the window; ComPort1 is destroyed early by FormClose.
    std::unique_ptr<serial::TComPort> ComPort1;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPushButton* Button3 = nullptr;
    TOpenDialog OpenDialog1;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    // Below the original controls, folded away until asked for.
    ChannelView* Channels = nullptr;
    // The clock of the board's chip, under the port list; in the window with
    // the playlist only. Item data: the Hz, player::kTunesOwnClock for none.
    QComboBox* BoardClock = nullptr;

    void FormCreate(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void FormClose(QObject* Sender);
    void Button3Click(QObject* Sender);
    void ComPort1ReceiveCallBack(const std::string& Data);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);

    // The register stream, the playback state and the frame clock.
    [[nodiscard]] player::Player& Player() { return player_; }
    [[nodiscard]] PlaylistPanel* Panel() { return panel_; }

    // Runs a handler; an exception escaping it goes to the standard
    // exception report and the event loop carries on.
    void Guarded(const std::function<void()>& handler) noexcept;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Files and folders dropped anywhere on the window join the playlist.
    // Handlers, not an event filter: a filter on the window would read the
    // events other threads post to it, which ThreadSanitizer cannot see
    // handed over.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // PlayerView
    void ShowMessage(const std::string& text) override;
    void SetPlayStopEnabled(bool enabled) override;
    void SetProgress(int position) override;
    void RepaintNow() override;
    void PostToMain(std::function<void()> call) override;
    void TuneEnded() override;

    void ApplyStoredSettings();
    void AddPlaylist();
    void AddBoardClock();
    // Selects hz in BoardClock, adding it when it is none of the items, and
    // gives it to the player.
    void ChooseBoardClock(std::uint32_t hz);
    void BoardClockTyped();
    void StoreBoardClock();
    void AddPorts(const std::vector<std::string>& ports);
    void WatchPorts();
    void RescanPorts();
    // The list's place holder and the words beside it when it is empty.
    void ShowPortAdvice();
    void ApplyFont();
    void ReportException(std::string_view message);

    FormSeams seams_;
    std::unique_ptr<Ui::Form1> ui_;
    bool placed_ = false;
    // What the system listed when the ports were last listed; main thread.
    std::vector<std::string> portCandidates_;
    QTimer* portWatch_ = nullptr; // Qt's: a child of the window
    // The playlist beside and below the original controls; null when off.
    // Qt's: a child of the window.
    PlaylistPanel* panel_ = nullptr;

    // Calls from other threads for the window, through the program's one
    // main queue; a call still queued when the window goes is dropped.
    platform::MainQueuePoster posted_;
    // Declared last: destroyed first, so the clock is stopped before
    // ComPort1 and the widgets go.
    player::Player player_;
};

} // namespace pyxton
