// The real modal dialogs: Qt's file dialog as the window sets it up, and the
// main-thread queue running while a message box is up.

#include "apps/pyxton/message_box.h"
#include "apps/pyxton/open_dialog.h"
#include "platform/main_queue.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs act on the modal dialog once it is up; closes whatever is modal when
// nothing shows up in time, so a failing test never hangs.
void WhenModal(std::function<void(QWidget*)> act) {
    // Owned by the application, so it goes even if the test fails.
    auto* watch = new QTimer(QCoreApplication::instance());
    const QDeadlineTimer deadline(10s);
    QObject::connect(watch, &QTimer::timeout, watch, [watch, deadline, act = std::move(act)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            watch->stop();
            watch->deleteLater();
            act(modal);
        } else if (deadline.hasExpired()) {
            watch->stop();
            watch->deleteLater();
            ADD_FAILURE() << "no modal dialog came up";
        }
    });
    watch->start(10);
}

struct Typed {
    const char* name;
    QString typed; // empty: the dialog is cancelled
    bool chosen;
    QString fileName; // relative to the folder
};

void PrintTo(const Typed& c, std::ostream* os) {
    *os << c.name;
}

class RealOpenDialog : public ::testing::TestWithParam<Typed> {};

TEST_P(RealOpenDialog, ReturnsTheNameTypedWhetherOrNotTheFileExists) {
    const Typed& c = GetParam();
    QTemporaryDir dir;
    std::ofstream(dir.filePath(QStringLiteral("tune.ayr")).toStdString()) << "x";

    pyxton::TOpenDialog dialog;
    dialog.InitialDir = dir.path();
    dialog.Title = QStringLiteral("Open AY Registers Stream File...");
    dialog.Filter =
        QStringLiteral("AY music (*.ayr *.ym *.vtx *.psg *.vgm *.vgz *.pt2 *.pt3 *.stc *.stp *.asc *.sqt "
                       "*.psc *.ay);;AY Registers Stream (*.ayr);;All files (*)");
    dialog.DefaultExt = QStringLiteral("ayr");
    dialog.FileName = QStringLiteral("/somewhere/else/earlier.ayr");

    struct Shown {
        QString title, directory, prefilled;
        QStringList filters;
        QString selectedFilter;
        QString suffix;
        QFileDialog::FileMode mode;
        bool qtDialog, placesHidden;
    } shown{};
    WhenModal([&](QWidget* modal) {
        auto* qt = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(qt, nullptr);
        auto* edit = qt->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        const auto* places = qt->findChild<QWidget*>(QStringLiteral("sidebar"));
        shown = {qt->windowTitle(),
                 qt->directory().canonicalPath(),
                 edit->text(),
                 qt->nameFilters(),
                 qt->selectedNameFilter(),
                 qt->defaultSuffix(),
                 qt->fileMode(),
                 qt->testOption(QFileDialog::DontUseNativeDialog),
                 places == nullptr || places->isHidden()};
        if (c.typed.isEmpty()) {
            qt->reject();
            return;
        }
        edit->setText(c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    const bool chosen = dialog.Execute(nullptr);

    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(dialog.FileName,
              c.chosen ? dir.filePath(c.fileName) : QStringLiteral("/somewhere/else/earlier.ayr"));
    EXPECT_EQ(shown.title, QStringLiteral("Open AY Registers Stream File..."));
    EXPECT_EQ(shown.directory, QDir(dir.path()).canonicalPath());
    EXPECT_EQ(shown.prefilled, QStringLiteral("earlier.ayr")) << "the name chosen last is offered";
    EXPECT_EQ(
        shown.filters,
        (QStringList{QStringLiteral("AY music (*.ayr *.ym *.vtx *.psg *.vgm *.vgz *.pt2 *.pt3 *.stc *.stp "
                                    "*.asc *.sqt *.psc *.ay)"),
                     QStringLiteral("AY Registers Stream (*.ayr)"), QStringLiteral("All files (*)")}));
    EXPECT_EQ(shown.selectedFilter,
              QStringLiteral("AY music (*.ayr *.ym *.vtx *.psg *.vgm *.vgz *.pt2 *.pt3 *.stc "
                             "*.stp *.asc *.sqt *.psc *.ay)"));
    EXPECT_EQ(shown.suffix, QStringLiteral("ayr"));
    EXPECT_EQ(shown.mode, QFileDialog::AnyFile) << "no check that the file exists";
    EXPECT_TRUE(shown.qtDialog);
    EXPECT_TRUE(shown.placesHidden);
}

INSTANTIATE_TEST_SUITE_P(Window, RealOpenDialog,
                         ::testing::Values(Typed{"Existing", QStringLiteral("tune.ayr"), true,
                                                 QStringLiteral("tune.ayr")},
                                           Typed{"MissingGetsTheExtension", QStringLiteral("newsong"), true,
                                                 QStringLiteral("newsong.ayr")},
                                           Typed{"MissingWithExtension", QStringLiteral("other.bin"), true,
                                                 QStringLiteral("other.bin")},
                                           Typed{"Cancelled", QString(), false, QString()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainQueueHook, SynchronizedCallsRunWhileAMessageBoxIsUp) {
    auto& queue = platform::MainQueue::Instance();
    std::atomic<bool> ranInsideBox{false};
    std::atomic<bool> workerDone{false};
    std::thread worker;
    WhenModal([&](QWidget* box) {
        worker = std::thread([&, box] {
            queue.Synchronize([&, box] {
                ranInsideBox = QApplication::activeModalWidget() == box;
                box->close();
            });
            workerDone = true;
            queue.Notify();
        });
    });
    // Should the queue not run inside the box, the box goes after a while
    // and the test fails instead of hanging.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    rescue.start(10s);
    pyxton::ShowBox(pyxton::PlainMessage(QStringLiteral("pyxton"), "waiting for the worker"));
    rescue.stop();
    if (worker.joinable()) {
        queue.DrainUntil([&] { return workerDone.load(); });
        worker.join();
    }
    EXPECT_TRUE(ranInsideBox);
}

TEST(MainQueueHook, PostedCallsRunFromTheEventLoop) {
    std::atomic<int> ran{0};
    std::thread poster([&] { platform::MainQueue::Instance().Post([&] { ++ran; }); });
    poster.join();
    QDeadlineTimer deadline(10s);
    while (ran == 0 && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(ran, 1);
}

} // namespace

// Tune archives name their files in any case ("SONG.YM"); the first filter
// shows every tune file whatever its case, and nothing else.
TEST(OpenDialogFilters, ShowTuneFilesOfEveryCaseAndHideTheRest) {
    QTemporaryDir dir;
    const QStringList tunes{QStringLiteral("a.ym"),  QStringLiteral("B.YM"),  QStringLiteral("c.vtx"),
                            QStringLiteral("d.PSG"), QStringLiteral("e.vgm"), QStringLiteral("f.Vgz"),
                            QStringLiteral("g.ayr"), QStringLiteral("h.Pt3"), QStringLiteral("i.PT2"),
                            QStringLiteral("j.stc"), QStringLiteral("k.Stp"), QStringLiteral("l.ASC"),
                            QStringLiteral("m.sqt"), QStringLiteral("n.Psc"), QStringLiteral("o.AY")};
    for (const QString& name : tunes + QStringList{QStringLiteral("notes.txt"), QStringLiteral("ym"),
                                                   QStringLiteral("p.ay.txt"), QStringLiteral("q.pt")}) {
        std::ofstream(dir.filePath(name).toStdString()) << "x";
    }
    pyxton::TOpenDialog dialog;
    dialog.InitialDir = dir.path();
    dialog.Filter =
        QStringLiteral("AY music (*.ayr *.ym *.vtx *.psg *.vgm *.vgz *.pt2 *.pt3 *.stc *.stp *.asc *.sqt "
                       "*.psc *.ay);;AY Registers Stream (*.ayr);;All files (*)");

    QStringList shown;
    WhenModal([&](QWidget* modal) {
        auto* qt = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(qt, nullptr);
        auto* view = qt->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        // The folder is listed in the background.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return view->model()->rowCount(view->rootIndex()) >= tunes.size(); }, 5000));
        QTest::qWait(100);
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
            if (index.flags().testFlag(Qt::ItemIsEnabled)) {
                shown << index.data().toString();
            }
        }
        qt->reject();
    });
    dialog.Execute(nullptr);

    shown.sort(Qt::CaseInsensitive);
    EXPECT_EQ(shown.join(QStringLiteral(" ")).toStdString(), tunes.join(QStringLiteral(" ")).toStdString());
}
