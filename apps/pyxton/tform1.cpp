#include "apps/pyxton/tform1.h"

#include "apps/pyxton/load_runner.h"
#include "apps/pyxton/qt_owned.h"
#include "ui_form1.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace pyxton {

namespace {

// A name of a file that exists; folders do not count.
bool FileExists(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// The list is too narrow for a device path; it shows the device's name and
// keeps the path for Open.
std::string ShownPortName(const std::string& port) {
    constexpr std::string_view devices = "/dev/";
    return port.starts_with(devices) && port.size() > devices.size() ? port.substr(devices.size()) : port;
}

template <typename Enum, std::size_t N>
Enum ByName(const std::pair<const char*, Enum> (&names)[N], const QString& name, const char* property) {
    for (const auto& [text, value] : names) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    throw std::logic_error(std::string("Invalid property value: ") + property);
}

constexpr std::pair<const char*, serial::TParity> ParityNames[] = {
    {"ptNONE", serial::ptNONE}, {"ptODD", serial::ptODD},     {"ptEVEN", serial::ptEVEN},
    {"ptMARK", serial::ptMARK}, {"ptSPACE", serial::ptSPACE},
};
constexpr std::pair<const char*, serial::TStopBit> StopBitNames[] = {
    {"sbONE", serial::sbONE}, {"sbONE5", serial::sbONE5}, {"snTWO", serial::snTWO}};
constexpr std::pair<const char*, serial::TReceiveMode> ReceiveModeNames[] = {{"rmRAW", serial::rmRAW},
                                                                             {"rmTERM", serial::rmTERM}};

const QString kBoardClockKey = QStringLiteral("boardClock");

// Sans faces whose 8-point lines are as tall as MS Sans Serif's (13 pixels),
// best first: a taller face would run the group box captions into the
// buttons below them.
constexpr const char* FallbackFamilies[] = {"Microsoft Sans Serif", "Tahoma", "DejaVu Sans", "Verdana",
                                            "Liberation Sans",      "Arial"};

} // namespace

TForm1::TForm1(FormSeams seams, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ComPort1(std::make_unique<serial::TComPort>()), OpenDialog1(seams.executeOpenDialog),
      seams_(std::move(seams)), ui_(std::make_unique<Ui::Form1>()),
      player_(
          *this,
          // Only the clock thread calls this; ComPort1 goes only after the
          // clock has stopped.
          [this](std::string_view packet) { ComPort1->Send(packet); }, seams_.clock, seams_.allocate) {
    player_.SetLoadRunner(RunWhileEventsRun);
    ui_->setupUi(this);
    ComboBox1 = ui_->ComboBox1;
    Button1 = ui_->Button1;
    Button2 = ui_->Button2;
    GroupBox1 = ui_->GroupBox1;
    Button3 = ui_->Button3;
    Button4 = ui_->Button4;
    Button5 = ui_->Button5;
    GroupBox2 = ui_->GroupBox2;
    ProgressBar1 = ui_->ProgressBar1;

    setFixedSize(size());
    Channels = QtOwned<ChannelView>(
        *this, ChannelSource{[this] { return player_.LastSent(); }, [this] { return player_.ClockHz(); },
                             [this] { return player_.GetChannelMask(); },
                             [this](const player::ChannelMask& mask) { player_.SetChannelMask(mask); }});
    if (seams_.panel.enabled) {
        AddPlaylist();
        Guarded([this] { AddBoardClock(); });
    }
    ApplyFont();

    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(Button2); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { Button3Click(Button3); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { Guarded([this] { Button4Click(Button4); }); });
    connect(Button5, &QPushButton::clicked, this, [this] { Guarded([this] { Button5Click(Button5); }); });

    Guarded([this] { ApplyStoredSettings(); });
    if (panel_ != nullptr) {
        // One list of the tunes Pyxton plays, kept with Load File's dialog.
        panel_->SetTuneFilter(OpenDialog1.Filter);
    }
    if (panel_ != nullptr) {
        // Taken before the ports are listed, so a port that comes meanwhile
        // is a change the next look sees.
        Guarded([this] { portCandidates_ = seams_.listPortCandidates(); });
    }
    Guarded([this] { FormCreate(this); });
    if (panel_ != nullptr) {
        Guarded([this] { placed_ = panel_->RestoreSettings(ComboBox1, this); });
        Guarded([this] { WatchPorts(); });
    }
}

void TForm1::AddPlaylist() {
    if (!seams_.panel.showMessage) {
        seams_.panel.showMessage = [this](const QString& text) {
            seams_.showBox(PlainMessage(seams_.applicationTitle, text.toStdString()));
        };
    }
    // The original controls keep their places; the window grows right and down.
    constexpr int kWidth = 600;
    constexpr int kHeight = 440;
    const int originalWidth = width();
    const int originalHeight = height();
    // The window, its parent, deletes it.
    panel_ = QtOwned<PlaylistPanel>(player_, seams_.panel, this);
    panel_->Place(QRect(originalWidth, 8, kWidth - originalWidth - 8, originalHeight - 16),
                  QRect(0, originalHeight, kWidth, kHeight - originalHeight));
    panel_->AttachProgressBar(ProgressBar1);
    panel_->InstallKeys(this, [this] { return player_.PortOpen.load(); });
    setFixedSize(kWidth, kHeight);
}

void TForm1::AddBoardClock() {
    // Qt's: a child of the port selector.
    BoardClock = QtOwned<QComboBox>(GroupBox1);
    BoardClock->setObjectName(QStringLiteral("BoardClock"));
    // Under the port list, level with Close.
    BoardClock->setGeometry(8, 50, 81, 21);
    BoardClock->setEditable(true);
    BoardClock->setInsertPolicy(QComboBox::NoInsert);
    // Inline completion would turn a clock being typed into a preset's.
    BoardClock->setCompleter(nullptr);
    BoardClock->setAccessibleName(QStringLiteral("Board clock"));
    BoardClock->setToolTip(QStringLiteral(
        "The clock of the board's chip. Each tune is rescaled from its own clock to it, so that it "
        "keeps its pitch, from the next tune loaded; an .ayr is sent as it is. Pick one, or type "
        "any from 1,000,000 to 4,000,000 Hz."));
    BoardClock->addItem(QStringLiteral("Tune's own"), static_cast<uint>(player::kTunesOwnClock));
    BoardClock->setItemData(0, QStringLiteral("Every tune's periods as its file has them"), Qt::ToolTipRole);
    for (const player::BoardClockPreset& preset : player::kBoardClockPresets) {
        BoardClock->addItem(
            QString::fromStdString(player::BoardClockText(preset.hz)) + QStringLiteral(" ") +
                QString::fromLatin1(preset.machine.data(), static_cast<qsizetype>(preset.machine.size())),
            static_cast<uint>(preset.hz));
    }
    // The drop-down shows the machines the narrow box cannot.
    BoardClock->view()->setMinimumWidth(BoardClock->view()->sizeHintForColumn(0) + 8);

    std::uint32_t stored = player::kTunesOwnClock;
    if (!seams_.panel.settingsFile.isEmpty()) {
        stored =
            QSettings(seams_.panel.settingsFile, QSettings::IniFormat).value(kBoardClockKey, 0U).toUInt();
    }
    if (stored != player::kTunesOwnClock &&
        (stored < player::kMinBoardClockHz || stored > player::kMaxBoardClockHz)) {
        stored = player::kTunesOwnClock;
    }
    ChooseBoardClock(stored);
    connect(BoardClock, &QComboBox::activated, this, [this](int index) {
        Guarded([this, index] {
            ChooseBoardClock(BoardClock->itemData(index).toUInt());
            StoreBoardClock();
        });
    });
    connect(BoardClock->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { Guarded([this] { BoardClockTyped(); }); });
}

void TForm1::ChooseBoardClock(std::uint32_t hz) {
    int index = BoardClock->findData(static_cast<uint>(hz));
    if (index < 0) {
        // One clock of the user's own at a time, after the presets.
        const int own = static_cast<int>(player::kBoardClockPresets.size()) + 1;
        while (BoardClock->count() > own) {
            BoardClock->removeItem(own);
        }
        BoardClock->addItem(QString::fromStdString(player::BoardClockText(hz)), static_cast<uint>(hz));
        index = own;
    }
    BoardClock->setCurrentIndex(index);
    player_.SetBoardClock(hz);
}

void TForm1::BoardClockTyped() {
    const QString text = BoardClock->currentText();
    std::optional<std::uint32_t> hz;
    if (const int index = BoardClock->findText(text); index >= 0) {
        hz = BoardClock->itemData(index).toUInt();
    } else {
        hz = player::ParseBoardClock(text.toStdString());
    }
    if (!hz) {
        // Not a clock a board runs at: the one chosen stays.
        BoardClock->setEditText(BoardClock->itemText(BoardClock->currentIndex()));
        return;
    }
    ChooseBoardClock(*hz);
    StoreBoardClock();
}

void TForm1::StoreBoardClock() {
    // Kept at once rather than at close, with the playlist's settings.
    if (!seams_.panel.settingsFile.isEmpty()) {
        QSettings(seams_.panel.settingsFile, QSettings::IniFormat)
            .setValue(kBoardClockKey, static_cast<uint>(player_.BoardClock()));
    }
}

void TForm1::AddPorts(const std::vector<std::string>& ports) {
    for (const std::string& name : ports) {
        // The bytes go back to Port unchanged, whatever the text shows.
        ComboBox1->addItem(FromBytes(ShownPortName(name)),
                           QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    }
}

void TForm1::WatchPorts() {
    ShowPortAdvice();
    // Qt's: a child of the window.
    portWatch_ = QtOwned<QTimer>(this);
    portWatch_->setInterval(seams_.portRescan);
    connect(portWatch_, &QTimer::timeout, this, [this] { Guarded([this] { RescanPorts(); }); });
    portWatch_->start();
}

void TForm1::RescanPorts() {
    std::vector<std::string> candidates = seams_.listPortCandidates();
    // The list stays as it is while a port is open or the list dropped down;
    // a change is taken up once they are over.
    if (candidates == portCandidates_ || player_.PortOpen || !ComboBox1->isEnabled() ||
        ComboBox1->view()->isVisible()) {
        return;
    }
    portCandidates_ = std::move(candidates);
    std::vector<std::string> ports;
    seams_.enumComPorts(&ports);
    std::vector<std::string> listed;
    listed.reserve(static_cast<std::size_t>(ComboBox1->count()));
    for (int i = 0; i < ComboBox1->count(); ++i) {
        listed.push_back(ComboBox1->itemData(i).toByteArray().toStdString());
    }
    if (ports == listed) {
        return;
    }
    const QByteArray selected = ComboBox1->currentData().toByteArray();
    ComboBox1->clear();
    AddPorts(ports);
    const int kept = selected.isEmpty() ? -1 : ComboBox1->findData(selected);
    if (kept >= 0) {
        ComboBox1->setCurrentIndex(kept);
    } else if (ComboBox1->count() > 0) {
        ComboBox1->setCurrentIndex(0);
    }
    ShowPortAdvice();
}

void TForm1::ShowPortAdvice() {
    const bool none = ComboBox1->count() == 0;
    ComboBox1->setPlaceholderText(none ? QStringLiteral("No port") : QString());
    const QString advice = none ? QString::fromStdString(platform::NoPortAdvice()) : QString();
    ComboBox1->setToolTip(advice);
    panel_->SetNotice(advice);
}

TForm1::~TForm1() = default;

void TForm1::ApplyStoredSettings() {
    const auto stored = [this](const char* name) {
        QVariant value = property(name);
        if (!value.isValid()) {
            throw std::logic_error(std::string("Missing property value: ") + name);
        }
        return value;
    };
    ComPort1->Port = stored("ComPort1.Port").toString().toStdString();
    ComPort1->Baud = stored("ComPort1.Baud").toUInt();
    ComPort1->DataBits = static_cast<std::uint8_t>(stored("ComPort1.DataBits").toUInt());
    ComPort1->Parity = ByName(ParityNames, stored("ComPort1.Parity").toString(), "ComPort1.Parity");
    ComPort1->StopBits = ByName(StopBitNames, stored("ComPort1.StopBits").toString(), "ComPort1.StopBits");
    ComPort1->WinQSizeIn = stored("ComPort1.WinQSizeIn").toUInt();
    ComPort1->WinQSizeOut = stored("ComPort1.WinQSizeOut").toUInt();
    ComPort1->ReceiveMode =
        ByName(ReceiveModeNames, stored("ComPort1.ReceiveMode").toString(), "ComPort1.ReceiveMode");
    ComPort1->SetTerminator(stored("ComPort1.Terminator").toString().toStdString());
    ComPort1->ReceiveCallBack = [this](const std::string& Data) { ComPort1ReceiveCallBack(Data); };

    OpenDialog1.DefaultExt = stored("OpenDialog1.DefaultExt").toString();
    OpenDialog1.Filter = stored("OpenDialog1.Filter").toString();
}

void TForm1::ApplyFont() {
    QFont chosen = font();
    if (!QFontDatabase::hasFamily(chosen.family())) {
        chosen.setStyleHint(QFont::SansSerif);
        for (const char* family : FallbackFamilies) {
            if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
                chosen.setFamily(QString::fromLatin1(family));
                break;
            }
        }
    }
    // Set on every control: widgets under a style sheet do not take their
    // parent's font. The list's drop-down is built on first use; build it now
    // so it is among them.
    ComboBox1->view();
    setFont(chosen);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setFont(chosen);
    }
}

void TForm1::FormCreate(QObject* /*Sender*/) {
    setWindowTitle(QString::fromLatin1(VersionCaption));
    std::vector<std::string> ports;
    seams_.enumComPorts(&ports);
    AddPorts(ports);
    if (ComboBox1->count() > 0) {
        ComboBox1->setCurrentIndex(0);
    }
    player_.StartClock();
}

void TForm1::Button1Click(QObject* /*Sender*/) {
    if (!ComPort1 || ComboBox1->count() == 0 || ComboBox1->itemData(0).toByteArray().isEmpty()) {
        return;
    }
    ComboBox1->setEnabled(false);
    ComPort1->Port = ComboBox1->currentData().toByteArray().toStdString();
    try {
        ComPort1->Open();
    } catch (...) {
        // The user may pick another port after a failed open.
        ComboBox1->setEnabled(true);
        throw;
    }
    Button1->setEnabled(false);
    player_.PortOpen = true;
    Button2->setEnabled(true);
    Button3->setEnabled(true);
    const bool loaded = player_.StreamSize() > 0;
    Button4->setEnabled(loaded);
    Button5->setEnabled(loaded);
}

void TForm1::Button2Click(QObject* /*Sender*/) {
    if (!ComPort1) {
        return;
    }
    Button5Click(Button5);
    ComPort1->Close();
    ComboBox1->setEnabled(true);
    Button1->setEnabled(true);
    player_.PortOpen = false;
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    Button5->setEnabled(false);
}

void TForm1::FormClose(QObject* /*Sender*/) {
    if (panel_ != nullptr) {
        panel_->SaveSettings(ComboBox1, this);
    }
    Button5Click(Button5);
    player_.StopClock();
    ComPort1.reset();
    player_.ReleaseStream();
}

void TForm1::Button3Click(QObject* /*Sender*/) {
    OpenDialog1.InitialDir = QDir::currentPath();
    OpenDialog1.Title = QStringLiteral("Open AY Registers Stream File...");
    if (!OpenDialog1.Execute(this)) {
        return;
    }
    const std::string path = QFile::encodeName(OpenDialog1.FileName).toStdString();
    if (!FileExists(path)) {
        return;
    }
    player_.Load(path);
    if (panel_ != nullptr) {
        panel_->LoadedByLoadFile(path);
    }
}

void TForm1::ComPort1ReceiveCallBack(const std::string& /*Data*/) {}

void TForm1::Button4Click(QObject* /*Sender*/) {
    player_.Play();
}

void TForm1::Button5Click(QObject* /*Sender*/) {
    player_.Stop();
}

void TForm1::Guarded(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        ReportException(error.what());
    } catch (...) {
        ReportException("Unknown exception");
    }
}

void TForm1::ReportException(std::string_view message) {
    seams_.showBox(ExceptionReport(seams_.applicationTitle, message));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (panel_ != nullptr && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    if (panel_ == nullptr) {
        return;
    }
    if (const QStringList paths = PlaylistPanel::DroppedPaths(event->mimeData()); !paths.isEmpty()) {
        panel_->AddPaths(paths);
        event->acceptProposedAction();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    Guarded([this] { FormClose(this); });
    event->accept();
}

void TForm1::showEvent(QShowEvent* event) {
    if (!placed_) {
        placed_ = true;
        if (const QScreen* where = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(where->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void TForm1::ShowMessage(const std::string& text) {
    if (panel_ != nullptr && panel_->TakesMessage(text)) {
        return;
    }
    seams_.showBox(PlainMessage(seams_.applicationTitle, text));
}

void TForm1::SetPlayStopEnabled(bool enabled) {
    Button4->setEnabled(enabled);
    Button5->setEnabled(enabled);
}

void TForm1::SetProgress(int position) {
    // The progress refresh calls this under PlaybackLock, which the clock
    // thread takes on every tick, and QProgressBar::setValue paints the bar
    // there and then. On a busy machine this thread can lose the processor
    // mid-paint and hold the clock for milliseconds; so the position is set
    // now and the bar painted from the event loop.
    if (ProgressBar1->value() == position) {
        return;
    }
    ProgressBar1->setUpdatesEnabled(false);
    ProgressBar1->setValue(position);
    ProgressBar1->setUpdatesEnabled(true);
}

void TForm1::TuneEnded() {
    if (panel_ != nullptr) {
        panel_->TuneEnded();
    }
}

void TForm1::RepaintNow() {
    repaint();
}

void TForm1::PostToMain(std::function<void()> call) {
    posted_.Post([this, call = std::move(call)] { Guarded(call); });
}

} // namespace pyxton
