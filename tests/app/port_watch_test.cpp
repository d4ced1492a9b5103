// The window with the playlist and ports that come and go: the list follows
// them without a restart, and says what to do when there is none.

#include "apps/pyxton/playlist_panel.h"
#include "form_fixture.h"
#include "platform/port_candidates.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app_test {
namespace {

using namespace std::chrono_literals;

class PortWatch : public FormFixture {
protected:
    void BuildWithPlaylist(std::size_t ports) {
        panel = pyxton::QtPanelSeams();
        portRescan = 5ms;
        Build(ports);
    }

    std::vector<std::string> Listed() {
        std::vector<std::string> names;
        for (int i = 0; i < form->ComboBox1->count(); ++i) {
            names.push_back(form->ComboBox1->itemData(i).toByteArray().toStdString());
        }
        return names;
    }

    std::vector<std::string> Ports() {
        std::vector<std::string> names;
        for (const auto& pty : ptys) {
            names.push_back(pty->SlaveName());
        }
        return names;
    }

    std::string Selected() { return form->ComboBox1->currentData().toByteArray().toStdString(); }

    bool ListFollowsThePorts() {
        return WaitUntil([&] { return Listed() == Ports(); });
    }
};

TEST_F(PortWatch, WithNoPortTheWindowSaysWhyAndWhatToDoUntilOneIsPluggedIn) {
    BuildWithPlaylist(0);
    EXPECT_EQ(form->ComboBox1->count(), 0);
    EXPECT_EQ(form->ComboBox1->placeholderText(), QStringLiteral("No port"));
    const QString advice = QString::fromStdString(platform::NoPortAdvice());
    EXPECT_TRUE(advice.contains(QStringLiteral("pyxton-board"))) << advice.toStdString();
    EXPECT_EQ(form->Panel()->NowPlaying(), advice);
    form->Button1->click();
    EXPECT_FALSE(form->Button2->isEnabled()) << "Open has nothing to open";

    ptys.push_back(std::make_unique<Pty>());
    ASSERT_TRUE(ListFollowsThePorts());
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
    EXPECT_NE(form->Panel()->NowPlaying(), advice);
    EXPECT_TRUE(form->ComboBox1->toolTip().isEmpty());
    form->Button1->click();
    EXPECT_EQ(EnabledControls(*form), OpenNoStream);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PortWatch, APortThatComesOrGoesIsNoticedAndTheOneSelectedStaysSelected) {
    BuildWithPlaylist(2);
    form->ComboBox1->setCurrentIndex(1);
    const std::string chosen = Selected();

    ptys.push_back(std::make_unique<Pty>());
    ASSERT_TRUE(ListFollowsThePorts()) << "one plugged in";
    EXPECT_EQ(Selected(), chosen);

    ptys.erase(ptys.begin());
    ASSERT_TRUE(ListFollowsThePorts()) << "one before the chosen one pulled out";
    EXPECT_EQ(Selected(), chosen);

    ptys.erase(ptys.begin());
    ASSERT_TRUE(ListFollowsThePorts()) << "the chosen one pulled out";
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);

    ptys.clear();
    ASSERT_TRUE(ListFollowsThePorts()) << "the last one pulled out";
    EXPECT_EQ(form->Panel()->NowPlaying(), QString::fromStdString(platform::NoPortAdvice()));
}

TEST_F(PortWatch, TheListStaysAsItIsWhileAPortIsOpenAndCatchesUpOnClose) {
    BuildWithPlaylist(1);
    form->Button1->click();
    ASSERT_EQ(EnabledControls(*form), OpenNoStream);
    const std::vector<std::string> before = Listed();
    ptys.push_back(std::make_unique<Pty>());
    const int looks = portLooks;
    ASSERT_TRUE(WaitUntil([&] { return portLooks >= looks + 2; }))
        << "the window looked, and saw the new port";
    EXPECT_EQ(Listed(), before);

    form->Button2->click();
    ASSERT_TRUE(ListFollowsThePorts());
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
}

} // namespace
} // namespace app_test
