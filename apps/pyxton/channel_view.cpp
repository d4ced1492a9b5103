#include "apps/pyxton/channel_view.h"

#include "apps/pyxton/qt_owned.h"
#include "chip/note_name.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <string>
#include <utility>

namespace pyxton {
namespace {

// About 25 refreshes a second: smooth to the eye, and half the rate of the
// frames, so the main thread does little.
constexpr int kRefreshMs = 40;

constexpr int kWidth = 353;
constexpr int kHeight = 113;
constexpr int kRowTop = 18;
constexpr int kRowStep = 24;
constexpr int kRowHeight = 22;

QLabel* Label(QWidget* parent, const QString& text, QRect where, const QString& name) {
    auto* label = QtOwned<QLabel>(text, parent);
    label->setObjectName(name);
    label->setGeometry(where);
    return label;
}

QString Letter(int channel) {
    return {QChar(static_cast<char16_t>(u'A' + channel))};
}

void SetText(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

} // namespace

const char* EnvelopeShapePicture(std::uint8_t shape) {
    switch (shape & ay::kWidthMask[ay::kEnvelopeShape]) {
    case 8:
        return R"(\\\\)";
    case 10:
        return R"(\/\/)";
    case 11:
        return "\\\u203E\u203E\u203E";
    case 12:
        return "////";
    case 13:
        return "/\u203E\u203E\u203E";
    case 14:
        return R"(/\/\)";
    case 4:
    case 5:
    case 6:
    case 7:
    case 15:
        return "/___";
    default: // 0..3 and 9
        return "\\___";
    }
}

ChannelView::ChannelView(QWidget& window, ChannelSource source)
    : QGroupBox(QStringLiteral("Channels:"), &window), window_(window), source_(std::move(source)) {
    setObjectName(QStringLiteral("ChannelView"));
    setGeometry(8, kTop, kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    for (int c = 0; c < player::kChannelCount; ++c) {
        const int y = kRowTop + c * kRowStep;
        const QString letter = Letter(c);
        Row& row = rows_[static_cast<std::size_t>(c)];
        Label(this, letter, {8, y, 14, kRowHeight}, QStringLiteral("Channel") + letter);
        row.level = Label(this, {}, {24, y, 30, kRowHeight}, QStringLiteral("Level") + letter);
        row.note = Label(this, {}, {58, y, 70, kRowHeight}, QStringLiteral("Note") + letter);
        row.tone =
            Label(this, QStringLiteral("tone"), {132, y, 32, kRowHeight}, QStringLiteral("Tone") + letter);
        row.noise =
            Label(this, QStringLiteral("noise"), {168, y, 40, kRowHeight}, QStringLiteral("Noise") + letter);
        row.mute = QtOwned<QPushButton>(QStringLiteral("Mute"), this);
        row.solo = QtOwned<QPushButton>(QStringLiteral("Solo"), this);
        int x = 220;
        for (QPushButton* button : {row.mute, row.solo}) {
            button->setObjectName(button->text() + letter);
            button->setCheckable(true);
            button->setAutoDefault(false);
            // Out of the tab order: the window's original controls keep theirs.
            button->setFocusPolicy(Qt::NoFocus);
            button->setGeometry(x, y, 58, kRowHeight);
            x += 64;
        }
        connect(row.mute, &QPushButton::clicked, this, [this, c] { ToggleMute(c); });
        connect(row.solo, &QPushButton::clicked, this, [this, c] { ToggleSolo(c); });
    }
    const int y = kRowTop + player::kChannelCount * kRowStep;
    noisePeriod_ = Label(this, {}, {8, y, 90, kRowHeight}, QStringLiteral("NoisePeriod"));
    envelope_ = Label(this, {}, {104, y, 241, kRowHeight}, QStringLiteral("Envelope"));

    timer_ = QtOwned<QTimer>(static_cast<QWidget*>(this));
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });

    const auto command = [this](const QString& text, const QString& key, auto run) {
        auto* action = QtOwned<QAction>(text, &window_);
        action->setShortcut(QKeySequence(key));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, run);
        window_.addAction(action);
        return action;
    };
    showAction_ = command(QStringLiteral("Channels"), QStringLiteral("V"), [this](bool on) { SetShown(on); });
    for (int c = 0; c < player::kChannelCount; ++c) {
        const QString letter = Letter(c);
        muteActions_[static_cast<std::size_t>(c)] =
            command(QStringLiteral("Mute ") + letter, QString::number(c + 1), [this, c] { ToggleMute(c); });
    }
    for (int c = 0; c < player::kChannelCount; ++c) {
        const QString letter = Letter(c);
        soloActions_[static_cast<std::size_t>(c)] =
            command(QStringLiteral("Solo ") + letter, letter, [this, c] { ToggleSolo(c); });
    }
    window_.setContextMenuPolicy(Qt::ActionsContextMenu);

    QGroupBox::setVisible(false);
    ShowFrame({}, 0);
    ShowMask(source_.mask());
}

void ChannelView::SetShown(bool shown) {
    showAction_->setChecked(shown);
    if (shown == Shown()) {
        return;
    }
    // The window grows by the view's room, and whatever sat below the
    // original controls (the playlist) moves down to make it, so everything
    // keeps its size and folding back restores the window exactly.
    const int room = shown ? kHeight + 8 : -(kHeight + 8);
    for (QWidget* child : window_.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != this && !child->isWindow() && child->y() >= kTop) {
            child->move(child->x(), child->y() + room);
        }
    }
    window_.setFixedSize(window_.width(), window_.height() + room);
    setVisible(shown);
}

bool ChannelView::Shown() const {
    return !isHidden();
}

void ChannelView::ShowFrame(const player::SentFrame& frame, std::uint32_t clockHz) {
    const auto& r = frame.registers;
    const bool nothingSent = frame.count == 0;
    for (int c = 0; c < player::kChannelCount; ++c) {
        const auto at = static_cast<std::size_t>(c);
        const Row& row = rows_[at];
        const std::uint8_t volume = r[ay::Volume(at)];
        const auto period = static_cast<std::uint32_t>((r[ay::ToneFine(at)] | r[ay::ToneCoarse(at)] << 8) &
                                                       ay::kMaxTonePeriod);
        const bool toneOn = (r[ay::kMixer] & ay::ToneOff(at)) == 0;
        const bool noiseOn = (r[ay::kMixer] & ay::NoiseOff(at)) == 0;
        SetText(row.level, nothingSent                         ? QStringLiteral("-")
                           : (volume & ay::kEnvelopeMode) != 0 ? QStringLiteral("env")
                                                               : QString::number(volume & ay::kFixedVolume));
        SetText(row.note, nothingSent ? QStringLiteral("-")
                                      : QString::fromStdString(chip::NameTone(period, clockHz).text));
        // Greyed out when off.
        row.tone->setEnabled(!nothingSent && toneOn);
        row.noise->setEnabled(!nothingSent && noiseOn);
    }
    if (nothingSent) {
        SetText(noisePeriod_, QStringLiteral("Noise -"));
        SetText(envelope_, QStringLiteral("Envelope -"));
    } else {
        SetText(noisePeriod_, QStringLiteral("Noise %1").arg(r[ay::kNoisePeriod] & ay::kMaxNoisePeriod));
        const unsigned envelopePeriod = r[ay::kEnvelopeFine] | (r[ay::kEnvelopeCoarse] << 8);
        SetText(envelope_, QStringLiteral("Envelope %1 %2  period %3")
                               .arg(frame.envelopeShape & ay::kWidthMask[ay::kEnvelopeShape])
                               .arg(QString::fromUtf8(EnvelopeShapePicture(frame.envelopeShape)))
                               .arg(envelopePeriod));
    }
    shownCount_ = frame.count;
    shownClock_ = clockHz;
}

void ChannelView::Refresh() {
    const player::SentFrame frame = source_.lastSent();
    const std::uint32_t clockHz = source_.clockHz();
    if (frame.count != shownCount_ || clockHz != shownClock_) {
        ShowFrame(frame, clockHz);
    }
}

void ChannelView::ToggleMute(int channel) {
    player::ChannelMask mask = source_.mask();
    const auto at = static_cast<std::size_t>(channel);
    mask.muted[at] = !mask.muted[at];
    SetMask(mask);
}

void ChannelView::ToggleSolo(int channel) {
    player::ChannelMask mask = source_.mask();
    const auto at = static_cast<std::size_t>(channel);
    mask.soloed[at] = !mask.soloed[at];
    SetMask(mask);
}

void ChannelView::SetMask(const player::ChannelMask& mask) {
    source_.setMask(mask);
    ShowMask(mask);
}

void ChannelView::ShowMask(const player::ChannelMask& mask) {
    for (std::size_t c = 0; c < player::kChannelCount; ++c) {
        rows_[c].mute->setChecked(mask.muted[c]);
        rows_[c].solo->setChecked(mask.soloed[c]);
        muteActions_[c]->setChecked(mask.muted[c]);
        soloActions_[c]->setChecked(mask.soloed[c]);
        // A muted channel that a solo elsewhere silences anyway, or one a
        // solo lets through despite its mute, shows what the board hears.
        rows_[c].level->setEnabled(!mask.Silenced(static_cast<int>(c)));
    }
}

void ChannelView::showEvent(QShowEvent* event) {
    Refresh();
    timer_->start();
    QGroupBox::showEvent(event);
}

void ChannelView::hideEvent(QHideEvent* event) {
    timer_->stop();
    QGroupBox::hideEvent(event);
}

} // namespace pyxton
