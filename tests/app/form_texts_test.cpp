// What the window says and how it looks: caption, messages, the exception
// report, the stored settings, geometry, font and tab order.

#include "form_fixture.h"
#include "serial/line_settings.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app_test {
namespace {

class FormTexts : public FormFixture {};

TEST_F(FormTexts, CaptionIsTheVersionFromTheFirstShow) {
    Build(1);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Pyxton Ver. 1.3"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FormTexts, ClockFailureIsShownOnceBeforeTheWindowAndTheWindowStillWorks) {
    clock.fail = true;
    Build(1);
    // The box came while the window was being built: no window existed yet.
    ASSERT_EQ(boxes, (std::vector<pyxton::BoxContent>{
                         {Title, QStringLiteral("Error Starting MM Timer"), QMessageBox::NoIcon}}));
    EXPECT_EQ(controlsAtBox, std::vector<Controls>{Controls{}});
    EXPECT_EQ(clock.starts, 1);

    form->Button1->click();
    EXPECT_EQ(EnabledControls(*form), OpenNoStream);
    EXPECT_TRUE(form->Player().PortOpen);
    form->Button2->click();
    EXPECT_EQ(EnabledControls(*form), Closed);

    form->close();
    EXPECT_EQ(form->ComPort1, nullptr) << "the whole close sequence runs";
    EXPECT_TRUE(clock.stops.empty()) << "a clock that never started is not stopped";
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(FormTexts, BoxesCarryTheTitleTakenFromTheProgramName) {
    clock.fail = true;
    Build(0, QStringLiteral("/opt/tools/My.Player.bin"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("My"));
}

struct FullStopCase {
    std::string message;
    std::string shown;
};

void PrintTo(const FullStopCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.message);
}

class ExceptionReportText : public ::testing::TestWithParam<FullStopCase> {};

TEST_P(ExceptionReportText, AppendsAFullStopAfterACharacterAboveIt) {
    EXPECT_EQ(pyxton::ExceptionReportText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Window, ExceptionReportText,
                         ::testing::ValuesIn(std::vector<FullStopCase>{
                             {"Port busy", "Port busy."},
                             {"Done.", "Done."},
                             {"ends in a space ", "ends in a space "},
                             {"(closed)", "(closed)"},
                             {"Stop!", "Stop!"},
                             {"minus -", "minus -"},
                             {"comma,", "comma,"},
                             {"slash/", "slash/."},
                             {"digit 0", "digit 0."},
                             {"colon:", "colon:."},
                             {"line\r", "line\r"},
                             {"high \xE9", "high \xE9."},
                             {std::string("nul\0", 4), std::string("nul\0", 4)},
                             {"", ""},
                         }));

struct BoxCase {
    const char* name;
    pyxton::BoxContent content;
    QString shownText;
};

void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxes, HaveTheTitleTheTextTheIconAndOneOkButton) {
    const BoxCase& c = GetParam();
    const auto box = pyxton::MakeMessageBox(c.content);
    EXPECT_EQ(box->windowTitle(), c.content.title);
    EXPECT_EQ(box->text(), c.shownText);
    EXPECT_EQ(box->icon(), c.content.icon);
    EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->parentWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Window, MessageBoxes,
    ::testing::Values(
        BoxCase{"Plain",
                pyxton::PlainMessage(QStringLiteral("Pyxton"), "Error access file: Cannot open file!"),
                QStringLiteral("Error access file: Cannot open file!")},
        BoxCase{"Report",
                pyxton::ExceptionReport(QStringLiteral("My"), "TCOMPORT : cannot open COM7\rDevice busy"),
                QStringLiteral("TCOMPORT : cannot open COM7\nDevice busy.")},
        BoxCase{"MarkupStaysText", pyxton::PlainMessage(QStringLiteral("T"), "<b>x</b>\r\ny"),
                QStringLiteral("<b>x</b>\ny")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageBoxContent, KeepsTheMessageAsGiven) {
    EXPECT_EQ(pyxton::PlainMessage(QStringLiteral("Pyxton"), "a\rb"),
              (pyxton::BoxContent{QStringLiteral("Pyxton"), QStringLiteral("a\rb"), QMessageBox::NoIcon}));
    EXPECT_EQ(pyxton::ExceptionReport(QStringLiteral("Pyxton"), "a\rb"),
              (pyxton::BoxContent{QStringLiteral("Pyxton"), QStringLiteral("a\rb."), QMessageBox::Critical}));
}

TEST_F(FormTexts, StoredSettingsAreAppliedToTheComponents) {
    Build(0);
    const serial::TComPort& port = *form->ComPort1;
    EXPECT_EQ(port.Port, "COM1");
    EXPECT_EQ(port.Baud, 19200u);
    EXPECT_EQ(port.DataBits, 8);
    EXPECT_EQ(port.Parity, serial::ptNONE);
    EXPECT_EQ(port.StopBits, serial::sbONE);
    EXPECT_EQ(port.WinQSizeIn, 8192u);
    EXPECT_EQ(port.WinQSizeOut, 8192u);
    EXPECT_EQ(port.ReceiveMode, serial::rmTERM);
    EXPECT_EQ(port.GetTerminator(), "#13#10");
    EXPECT_TRUE(port.ReceiveCallBack);
    EXPECT_FALSE(port.OnPortOpen || port.OnPortClose || port.OnCTSChanged || port.OnDSRChanged ||
                 port.OnRingChanged || port.OnRLSDChanged || port.OnError);
    EXPECT_EQ(form->OpenDialog1.DefaultExt, QStringLiteral("ayr"));
    EXPECT_EQ(
        form->OpenDialog1.Filter,
        QStringLiteral("AY music (*.ayr *.ym *.vtx *.psg *.vgm *.vgz *.fym *.pt2 *.pt3 *.stc *.stp *.asc "
                       "*.sqt *.psc *.ay);;AY Registers Stream (*.ayr);;All files (*)"));
    EXPECT_TRUE(boxes.empty());
}

// pyxton-play sets its port from the definition; the window from its stored
// settings: the board must hear the same line from both.
TEST_F(FormTexts, StoredLineIsTheOnePyxtonPlayUses) {
    Build(0);
    const serial::TComPort& window = *form->ComPort1;
    serial::TComPort headless;
    serial::ApplyLineSettings(headless, serial::kBoardLine);
    EXPECT_EQ(window.Baud, headless.Baud);
    EXPECT_EQ(window.DataBits, headless.DataBits);
    EXPECT_EQ(window.Parity, headless.Parity);
    EXPECT_EQ(window.StopBits, headless.StopBits);
    EXPECT_EQ(window.WinQSizeIn, headless.WinQSizeIn);
    EXPECT_EQ(window.WinQSizeOut, headless.WinQSizeOut);
    EXPECT_EQ(window.ReceiveMode, headless.ReceiveMode);
    EXPECT_EQ(window.GetTerminator(), headless.GetTerminator());
}

struct Placement {
    const char* control;
    const char* parent;
    QRect geometry;
    QString caption;
};

TEST_F(FormTexts, ControlsSitWhereTheDescriptionPutsThem) {
    Build(0);
    const Placement placements[] = {
        {"GroupBox1", "Form1", {8, 8, 169, 81}, QStringLiteral("COM Port Selector:")},
        {"ComboBox1", "GroupBox1", {8, 20, 81, 21}, {}},
        {"Button1", "GroupBox1", {102, 16, 59, 25}, QStringLiteral("Open")},
        {"Button2", "GroupBox1", {102, 48, 59, 25}, QStringLiteral("Close")},
        {"GroupBox2", "Form1", {184, 8, 177, 81}, QStringLiteral("Pyxton:")},
        {"Button3", "GroupBox2", {8, 16, 161, 25}, QStringLiteral("Load File")},
        {"Button4", "GroupBox2", {8, 48, 73, 25}, QStringLiteral("Play")},
        {"Button5", "GroupBox2", {96, 48, 73, 25}, QStringLiteral("Stop")},
        {"ProgressBar1", "Form1", {8, 96, 353, 17}, {}},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.control);
        const auto* widget = form->findChild<QWidget*>(QString::fromLatin1(p.control));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(p.parent));
        EXPECT_EQ(widget->geometry(), p.geometry);
        if (qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QProgressBar*>(widget)) {
            EXPECT_TRUE(widget->isEnabled());
        }
        if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), p.caption);
            EXPECT_FALSE(button->autoDefault() || button->isDefault());
        } else if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
            EXPECT_EQ(box->title(), p.caption);
        }
    }
    EXPECT_EQ(form->ComboBox1->isEditable(), false);
    EXPECT_EQ(form->ProgressBar1->minimum(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_FALSE(form->ProgressBar1->isTextVisible());
    EXPECT_EQ(form->ProgressBar1->orientation(), Qt::Horizontal);
}

TEST_F(FormTexts, WindowIsAFixedDialogCentredOnTheScreen) {
    Build(0);
    EXPECT_EQ(form->size(), QSize(369, 121));
    EXPECT_EQ(form->minimumSize(), QSize(369, 121));
    EXPECT_EQ(form->maximumSize(), QSize(369, 121));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    const QPoint middle = form->screen()->availableGeometry().center();
    EXPECT_LE((form->frameGeometry().center() - middle).manhattanLength(), 2);
}

TEST_F(FormTexts, EveryControlUsesOneSmallSansFontThatKeepsEveryCaptionWhole) {
    Build(0);
    const QFont font = form->font();
    EXPECT_EQ(font.pointSize(), 8);
    // The face asked for is one that is there, not whatever the system
    // puts in for a missing one.
    EXPECT_TRUE(QFontDatabase::hasFamily(font.family())) << font.family().toStdString();
    for (QWidget* child : form->findChildren<QWidget*>()) {
        if (child->objectName().startsWith(QLatin1String("qt_"))) {
            continue; // Qt's own parts of a control
        }
        EXPECT_EQ(QFontInfo(child->font()).family(), QFontInfo(font).family())
            << child->objectName().toStdString();
        EXPECT_EQ(child->font().pointSize(), 8) << child->objectName().toStdString();
    }
    EXPECT_EQ(form->ComboBox1->view()->font().pointSize(), 8) << "the drop-down list";
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QFontMetrics metrics(button->font());
        EXPECT_GE(room.width(), metrics.horizontalAdvance(button->text())) << button->text().toStdString();
        EXPECT_GE(room.height(), metrics.height()) << button->text().toStdString();
    }
    for (QGroupBox* box : form->findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label =
            box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        const QFontMetrics metrics(box->font());
        EXPECT_GE(label.width(), metrics.horizontalAdvance(box->title())) << box->title().toStdString();
        EXPECT_TRUE(box->rect().contains(label)) << box->title().toStdString();
        for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_GE(child->geometry().top(), label.bottom())
                << child->objectName().toStdString() << " clear of the caption";
            EXPECT_TRUE(box->rect().contains(child->geometry())) << child->objectName().toStdString();
        }
    }
}

TEST_F(FormTexts, TabMovesThroughTheEnabledControlsInOrder) {
    const auto chain = [this] {
        std::vector<QString> names;
        for (QWidget* w = form->nextInFocusChain(); w != form.get(); w = w->nextInFocusChain()) {
            if (w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) {
                names.push_back(w->objectName());
            }
        }
        return names;
    };
    Build(1);
    EXPECT_EQ(chain(), (std::vector<QString>{QStringLiteral("ComboBox1"), QStringLiteral("Button1")}));
    form->Button1->click();
    dialog.answers.emplace_back(QString::fromStdString(WriteFile("song.ayr", MakeStream(2))));
    form->Button3->click();
    EXPECT_EQ(chain(), (std::vector<QString>{QStringLiteral("Button2"), QStringLiteral("Button3"),
                                             QStringLiteral("Button4"), QStringLiteral("Button5")}));
    EXPECT_EQ(form->GroupBox1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->GroupBox2->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->ProgressBar1->focusPolicy(), Qt::NoFocus);
}

} // namespace
} // namespace app_test
