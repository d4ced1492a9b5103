#pragma once

#include "player/channel_mask.h"
#include "player/sent_frame.h"

#include <QGroupBox>
#include <array>
#include <cstdint>
#include <functional>

class QAction;
class QLabel;
class QPushButton;
class QTimer;

namespace pyxton {

// Where the view finds what the board was sent, and the mute and solo it
// changes. Called on the main thread only.
struct ChannelSource {
    std::function<player::SentFrame()> lastSent;
    std::function<std::uint32_t()> clockHz;
    std::function<player::ChannelMask()> mask;
    std::function<void(const player::ChannelMask&)> setMask;
};

// What each of the chip's three voices was last sent (its level, note, tone
// and noise), the noise period and the envelope, with a mute and a solo
// toggle per voice. It sits right below the window's original controls and
// is folded away until asked for, so the window keeps its original size.
//
// The window gets the keys: 1, 2, 3 toggle the mute of A, B, C; A, B, C
// their solo; V shows or folds the view. The same commands are on the
// window's context menu.
class ChannelView final : public QGroupBox {
    Q_OBJECT

public:
    static constexpr int kTop = 121; // the original window's height

    // Places itself in window, below the original controls, and adds its
    // commands to it.
    ChannelView(QWidget& window, ChannelSource source);

    // Shows the view and grows the window to hold it, moving down what lies
    // below the original controls; or folds it away and gives the room back.
    void SetShown(bool shown);
    [[nodiscard]] bool Shown() const;

    // Puts a sent frame on show; the refresh timer calls it with what the
    // source holds.
    void ShowFrame(const player::SentFrame& frame, std::uint32_t clockHz);
    // Reads the source now rather than at the next timer tick.
    void Refresh();

    // Toggles, as the keys and the buttons do.
    void ToggleMute(int channel);
    void ToggleSolo(int channel);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Row {
        QLabel* level = nullptr;
        QLabel* note = nullptr;
        QLabel* tone = nullptr;
        QLabel* noise = nullptr;
        QPushButton* mute = nullptr;
        QPushButton* solo = nullptr;
    };

    void SetMask(const player::ChannelMask& mask);
    void ShowMask(const player::ChannelMask& mask);

    QWidget& window_;
    ChannelSource source_;
    std::array<Row, player::kChannelCount> rows_{};
    QLabel* noisePeriod_ = nullptr;
    QLabel* envelope_ = nullptr;
    QTimer* timer_ = nullptr;
    QAction* showAction_ = nullptr;
    std::array<QAction*, player::kChannelCount> muteActions_{};
    std::array<QAction*, player::kChannelCount> soloActions_{};
    // What is on show, so an unchanged frame repaints nothing.
    std::uint64_t shownCount_ = 0;
    std::uint32_t shownClock_ = 0;
};

// The envelope's shape as a small picture of its first cycles, e.g. "\/\/"
// for shape 10; only the low four bits count.
const char* EnvelopeShapePicture(std::uint8_t shape);

} // namespace pyxton
