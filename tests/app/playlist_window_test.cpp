// The window with its playlist: the original controls where they were, the
// list, now playing, seeking, keys, m3u and settings, checked at the port.

#include "apps/pyxton/playlist_panel.h"
#include "form_fixture.h"
#include "tests/support/tune_writers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace app_test {
namespace {

// Frame f of tune t: R0 names the tune, R1 the frame; R13 writes nothing
// unless given.
std::string TuneStream(int tune, int frames, std::map<int, std::uint8_t> shapes = {}) {
    std::string stream;
    for (int f = 0; f < frames; ++f) {
        std::string frame(14, '\x03');
        frame[0] = static_cast<char>(tune);
        frame[1] = static_cast<char>(f);
        frame[13] = static_cast<char>(shapes.contains(f) ? shapes[f] : 0xFF);
        stream += frame;
    }
    return stream;
}

class PlaylistWindow : public FormFixture {
protected:
    void BuildWithPlaylist(std::size_t ports = 1) {
        panel = pyxton::QtPanelSeams();
        panel.chooseFiles = [this](QWidget*, const QString&, const QString& folder, const QString& filter) {
            foldersOffered.push_back(folder);
            filtersOffered.push_back(filter);
            return std::exchange(filesToChoose, {});
        };
        panel.chooseFolder = [this](QWidget*, const QString&, const QString& folder) {
            foldersOffered.push_back(folder);
            return folderToChoose;
        };
        panel.chooseOpenList = [this](QWidget*, const QString&, const QString&, const QString&) {
            return listPath;
        };
        panel.chooseSaveList = [this](QWidget*, const QString&, const QString&, const QString&) {
            return listPath;
        };
        panel.settingsFile = settingsFile;
        Build(ports);
    }

    pyxton::PlaylistPanel& Panel() { return *form->Panel(); }

    // Waits for listings and facts read in the background to reach the list.
    void Settle() {
        ASSERT_TRUE(WaitUntil([&] { return !Panel().Busy(); }));
    }

    std::vector<std::string> ListedNames() {
        std::vector<std::string> names;
        for (const auto& e : Panel().List().Entries()) {
            names.push_back(std::filesystem::path(e.path).filename().string());
        }
        return names;
    }

    // One tick at the port; the main thread then hears of a tune's end.
    std::string Step() {
        std::string packet = TickAndRead();
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        return packet;
    }

    std::string Cell(int row, int column) {
        return Panel().View()->model()->index(row, column).data().toString().toStdString();
    }

    QStringList filesToChoose;
    QString folderToChoose;
    QString listPath;
    QString settingsFile;
    std::vector<QString> foldersOffered;
    std::vector<QString> filtersOffered;
};

TEST_F(PlaylistWindow, TheOriginalControlsKeepTheirPlacesCaptionsAndStatesAndTheWindowGrows) {
    Build(0);
    struct Seen {
        QRect geometry;
        QString parent;
        bool enabled;
    };
    std::map<QString, Seen> original;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (!w->objectName().isEmpty() && w->parentWidget() != nullptr) {
            original[w->objectName()] = {w->geometry(), w->parentWidget()->objectName(), w->isEnabled()};
        }
    }
    const QSize originalSize = form->size();
    form->close();
    form.reset();

    BuildWithPlaylist(0);
    for (const auto& [name, seen] : original) {
        SCOPED_TRACE(name.toStdString());
        const auto* w = form->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), seen.geometry);
        EXPECT_EQ(w->parentWidget()->objectName(), seen.parent);
        EXPECT_EQ(w->isEnabled(), seen.enabled);
    }
    EXPECT_GT(form->width(), originalSize.width());
    EXPECT_GT(form->height(), originalSize.height());
    const QRect originalArea(QPoint(0, 0), originalSize);
    for (const char* added :
         {"NowPlayingPanel", "PlaylistView", "AddFiles", "AddFolder", "Repeat", "Shuffle"}) {
        const auto* w = form->findChild<QWidget*>(QString::fromLatin1(added));
        ASSERT_NE(w, nullptr) << added;
        const QRect where(w->mapTo(form.get(), QPoint(0, 0)), w->size());
        EXPECT_FALSE(where.intersects(originalArea)) << added << " covers an original control";
    }
    EXPECT_EQ(form->Button3->text(), QStringLiteral("Load File"));
}

// Where each part of the window is, in the window's coordinates.
std::map<QString, QRect> Layout(const QWidget& window) {
    std::map<QString, QRect> where{{QStringLiteral("window"), QRect(QPoint(0, 0), window.size())}};
    for (const char* name : {"GroupBox1", "GroupBox2", "ProgressBar1", "NowPlayingPanel", "NowPlaying",
                             "Repeat", "Shuffle", "PlaylistView", "AddFiles", "SaveList", "ChannelView"}) {
        const auto* w = window.findChild<QWidget*>(QString::fromLatin1(name));
        where[QString::fromLatin1(name)] =
            w == nullptr ? QRect() : QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
    }
    return where;
}

TEST_F(PlaylistWindow, VUnfoldsTheChannelViewWithTheListAndNowPlayingWholeAndFoldsBackExactly) {
    BuildWithPlaylist();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Button1->click();
    filesToChoose = {QString::fromStdString(WriteFile("a.ayr", TuneStream(1, 300))),
                     QString::fromStdString(WriteFile("b.ayr", TuneStream(2, 300)))};
    Panel().AddFiles();
    Settle();
    Panel().PlayRow(0);
    Step();
    const std::map<QString, QRect> folded = Layout(*form);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QTest::keyClick(form.get(), Qt::Key_V);
        ASSERT_TRUE(form->Channels->isVisible());
        const std::map<QString, QRect> open = Layout(*form);
        const QRect window = open.at(QStringLiteral("window"));
        EXPECT_EQ(window.width(), folded.at(QStringLiteral("window")).width());
        EXPECT_EQ(window.height(),
                  folded.at(QStringLiteral("window")).height() + form->Channels->height() + 8);
        for (const auto& [name, rect] : open) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(window.contains(rect)) << "cut off by the window's edge";
            if (name != QStringLiteral("window")) {
                EXPECT_EQ(rect.size(), folded.at(name).size()) << "every part keeps its size";
            }
        }
        for (const char* still : {"GroupBox1", "GroupBox2", "ProgressBar1", "NowPlayingPanel"}) {
            EXPECT_EQ(open.at(QString::fromLatin1(still)), folded.at(QString::fromLatin1(still))) << still;
        }
        const QRect view = open.at(QStringLiteral("ChannelView"));
        for (const auto& [name, rect] : open) {
            if (name != QStringLiteral("window") && name != QStringLiteral("ChannelView")) {
                EXPECT_FALSE(view.intersects(rect)) << "the channel view covers " << name.toStdString();
            }
        }
        Step();
        const auto* level = form->Channels->findChild<QLabel*>(QStringLiteral("LevelA"));
        EXPECT_TRUE(WaitUntil([&] { return level->text() == QStringLiteral("3"); }))
            << "the view follows what is sent";

        QTest::keyClick(form.get(), Qt::Key_V);
        EXPECT_FALSE(form->Channels->isVisible());
        EXPECT_EQ(Layout(*form), folded);
    }
}

TEST_F(PlaylistWindow, LoadFileMakesTheListThatOneFileAndItLoops) {
    BuildWithPlaylist();
    form->Button1->click();
    filesToChoose = {QString::fromStdString(WriteFile("a.ayr", TuneStream(1, 3)))};
    Panel().AddFiles();
    Settle();
    const std::string stream = TuneStream(2, 3);
    dialog.answers.emplace_back(QString::fromStdString(WriteFile("b.ayr", stream)));
    form->Button3->click();
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"b.ayr"});
    for (const int f : {1, 2, 1, 2, 1}) {
        EXPECT_EQ(Step(), Frame(stream, f));
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PlaylistWindow, AddFilesOffersTheTunesLoadFileOffers) {
    BuildWithPlaylist();
    form->Button1->click();
    dialog.answers = {std::nullopt};
    form->Button3->click();
    Panel().AddFiles();

    ASSERT_EQ(dialog.seen.size(), 1u);
    EXPECT_EQ(filtersOffered, std::vector<QString>{dialog.seen[0].filter});
    EXPECT_TRUE(dialog.seen[0].filter.startsWith(QStringLiteral("AY music (")));
}

TEST_F(PlaylistWindow, EntriesPlayOnceInTurnThenTheListEnds) {
    BuildWithPlaylist();
    form->Button1->click();
    const std::string a = TuneStream(1, 3);
    const std::string b = TuneStream(2, 4);
    filesToChoose = {QString::fromStdString(WriteFile("a.ayr", a)),
                     QString::fromStdString(WriteFile("b.ayr", b))};
    Panel().AddFiles();
    Settle();
    Panel().PlayRow(0);
    std::vector<std::string> heard;
    for (int tick = 0; tick < 9; ++tick) {
        const std::string packet = Step();
        if (packet != Silence()) {
            heard.push_back(packet);
        }
    }
    EXPECT_EQ(heard,
              (std::vector<std::string>{Frame(a, 1), Frame(a, 2), Frame(b, 1), Frame(b, 2), Frame(b, 3)}));
    EXPECT_FALSE(form->Player().Playing());
    EXPECT_EQ(Step(), Silence());
}

TEST_F(PlaylistWindow, RepeatOneLoopsTheTuneAndRepeatAllTheList) {
    BuildWithPlaylist();
    form->Button1->click();
    const std::string a = TuneStream(1, 3);
    const std::string b = TuneStream(2, 3);
    filesToChoose = {QString::fromStdString(WriteFile("a.ayr", a)),
                     QString::fromStdString(WriteFile("b.ayr", b))};
    Panel().AddFiles();
    Settle();
    form->findChild<QComboBox*>(QStringLiteral("Repeat"))->setCurrentIndex(2);
    Panel().PlayRow(0);
    for (const int f : {1, 2, 1, 2}) {
        EXPECT_EQ(Step(), Frame(a, f));
    }
    form->findChild<QComboBox*>(QStringLiteral("Repeat"))->setCurrentIndex(1);
    std::vector<std::string> heard;
    for (int tick = 0; tick < 10; ++tick) {
        const std::string packet = Step();
        if (packet != Silence()) {
            heard.push_back(packet);
        }
    }
    // The tune playing ends now, and the list goes round.
    EXPECT_EQ(heard, (std::vector<std::string>{Frame(b, 1), Frame(b, 2), Frame(a, 1), Frame(a, 2),
                                               Frame(b, 1), Frame(b, 2)}));
}

TEST_F(PlaylistWindow, AddFolderListsItsTunesInNameOrderAndFillsInTheirFacts) {
    BuildWithPlaylist(0);
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "music" / "disk2");
    tune_test::YmOptions ym;
    ym.title = "Our Theme";
    ym.author = "Us";
    const auto ymBytes = tune_test::WriteYm(tune_test::ReferenceFrames(150), ym);
    WriteFile("music/b.ym", std::string(ymBytes.begin(), ymBytes.end()));
    WriteFile("music/a.ayr", TuneStream(1, 101));
    WriteFile("music/disk2/c.ayr", TuneStream(2, 3));
    WriteFile("music/notes.txt", "Played on a Spectrum in 1988.\n");
    WriteFile("music/cover.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    folderToChoose = QString::fromStdString((root / "music").string());
    Panel().AddFolder();
    Settle();
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"a.ayr", "b.ym", "c.ayr"}));
    EXPECT_EQ(Cell(0, 0), "a.ayr");
    EXPECT_EQ(Cell(0, 2), "0:02");
    EXPECT_EQ(Cell(1, 0), "Our Theme");
    EXPECT_EQ(Cell(1, 1), "Us");
    EXPECT_EQ(Cell(1, 2), "0:03");
    EXPECT_TRUE(boxes.empty());

    filesToChoose = {};
    Panel().AddFiles();
    EXPECT_EQ(foldersOffered.back(), folderToChoose) << "the dialogs start in the folder used last";
}

TEST_F(PlaylistWindow, AClickOnTheBarSeeksWithTheEnvelopeShapeLastWritten) {
    BuildWithPlaylist();
    form->Button1->click();
    // 100 frames played; shape 0x0A written at tune frame 9 (stream frame 10).
    const std::string stream = TuneStream(1, 101, {{10, 0x0A}});
    dialog.answers.emplace_back(QString::fromStdString(WriteFile("long.ayr", stream)));
    form->Button3->click();
    EXPECT_EQ(Step(), Frame(stream, 1));
    QProgressBar* bar = form->ProgressBar1;
    const int x = bar->width() / 2;
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->height() / 2));
    // frame = fraction x frames, of the 100 frames played; stream frame 0 is
    // never sent, so tune frame f is stream frame f + 1.
    const int frame = static_cast<int>(100 * x / bar->width()) + 1;
    ASSERT_GT(frame, 11);
    std::string expected = Frame(stream, frame);
    expected[13] = '\x0A';
    EXPECT_EQ(Step(), expected);
    EXPECT_EQ(Step(), Frame(stream, frame + 1));
}

TEST_F(PlaylistWindow, KeysPlayStopSkipSeekAndRemove) {
    BuildWithPlaylist();
    form->Button1->click();
    const std::string a = TuneStream(1, 400);
    const std::string b = TuneStream(2, 400);
    filesToChoose = {QString::fromStdString(WriteFile("a.ayr", a)),
                     QString::fromStdString(WriteFile("b.ayr", b)),
                     QString::fromStdString(WriteFile("c.ayr", TuneStream(3, 5)))};
    Panel().AddFiles();
    Settle();
    Panel().PlayRow(0);
    form->activateWindow();
    EXPECT_EQ(Step(), Frame(a, 1));

    QTest::keyClick(form.get(), Qt::Key_N);
    EXPECT_EQ(Step(), Frame(b, 1));
    QTest::keyClick(form.get(), Qt::Key_Space);
    EXPECT_EQ(Step(), Silence());
    QTest::keyClick(form.get(), Qt::Key_Space);
    EXPECT_EQ(Step(), Frame(b, 2)) << "plays on from where it stopped";
    QTest::keyClick(form.get(), Qt::Key_Right);
    EXPECT_EQ(Step(), Frame(b, 252)) << "5 s on";
    QTest::keyClick(form.get(), Qt::Key_Left);
    EXPECT_EQ(Step(), Frame(b, 2)) << "5 s back from the frame sent last";
    QTest::keyClick(form.get(), Qt::Key_P);
    EXPECT_EQ(Step(), Frame(a, 1));

    Panel().View()->selectionModel()->select(Panel().View()->model()->index(2, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(Panel().View(), Qt::Key_Delete);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"a.ayr", "b.ayr"}));
    EXPECT_EQ(Step(), Frame(a, 2)) << "removing another entry leaves the tune playing";
}

TEST_F(PlaylistWindow, NowPlayingShowsTitleAuthorFormatTimesAndPlace) {
    BuildWithPlaylist();
    form->Button1->click();
    tune_test::YmOptions ym;
    ym.title = "Our Theme";
    ym.author = "Us";
    const auto bytes = tune_test::WriteYm(tune_test::ReferenceFrames(3100), ym);
    filesToChoose = {QString::fromStdString(WriteFile("x.ayr", TuneStream(1, 3))),
                     QString::fromStdString(WriteFile("t.ym", std::string(bytes.begin(), bytes.end())))};
    Panel().AddFiles();
    Settle();
    Panel().PlayRow(1);
    for (int i = 0; i < 60; ++i) {
        Tick();
    }
    const std::string shown = "Our Theme \u2013 Us\nYM5!  0:01 / 1:02  2 of 2";
    EXPECT_TRUE(WaitUntil([&] { return Panel().NowPlaying().toStdString() == shown; }))
        << Panel().NowPlaying().toStdString();
}

TEST_F(PlaylistWindow, PlaylistsSaveRelativeAndOpenReportingBadEntriesOnce) {
    BuildWithPlaylist(0);
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "lists");
    filesToChoose = {QString::fromStdString(WriteFile("a.ayr", TuneStream(1, 3))),
                     QString::fromStdString(WriteFile("b.ayr", TuneStream(2, 3)))};
    Panel().AddFiles();
    Settle();
    listPath = QString::fromStdString((root / "set").string());
    Panel().SaveList();
    const std::string saved = (root / "set.m3u8").string();
    QFile file(QString::fromStdString(saved));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "#EXTM3U\n#EXTINF:0,a.ayr\na.ayr\n#EXTINF:0,b.ayr\nb.ayr\n");

    WriteFile("lists/other.m3u", "../b.ayr\ngone.ayr\nhttp://example.org/x.ym\n../a.ayr\n");
    listPath = QString::fromStdString((root / "lists" / "other.m3u").string());
    Panel().OpenList();
    Settle();
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"b.ayr", "a.ayr"}));
    ASSERT_EQ(boxes.size(), 1U) << "one box for every entry that cannot be listed";
    EXPECT_NE(boxes[0].text.indexOf(QStringLiteral("gone.ayr")), -1) << boxes[0].text.toStdString();
    EXPECT_NE(boxes[0].text.indexOf(QStringLiteral("http://example.org/x.ym")), -1);
}

TEST_F(PlaylistWindow, SettingsComeBackAndAPortThatIsGoneIsNotSelected) {
    settingsFile = dir.filePath(QStringLiteral("settings.ini"));
    BuildWithPlaylist(2);
    form->ComboBox1->setCurrentIndex(1);
    const QByteArray chosenPort = form->ComboBox1->currentData().toByteArray();
    filesToChoose = {QString::fromStdString(WriteFile("a.ayr", TuneStream(1, 3)))};
    Panel().AddFiles();
    Settle();
    form->findChild<QComboBox*>(QStringLiteral("Repeat"))->setCurrentIndex(1);
    form->findChild<QCheckBox*>(QStringLiteral("Shuffle"))->setChecked(true);
    form->move(40, 30);
    const QPoint place = form->pos();
    form->close();
    form.reset();

    // The same ports again: the one chosen is chosen.
    panel.settingsFile = settingsFile;
    BuildWithPlaylist(0);
    Settle();
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"a.ayr"});
    EXPECT_EQ(Panel().List().RepeatMode(), player::Repeat::All);
    EXPECT_TRUE(Panel().List().Shuffle());
    EXPECT_EQ(form->pos(), place);
    EXPECT_EQ(form->ComboBox1->currentData().toByteArray(), chosenPort);
    form->close();
    form.reset();

    ptys.clear();
    BuildWithPlaylist(1);
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0) << "the stored port is gone";
}

TEST_F(PlaylistWindow, FilesAndFoldersDroppedOnTheWindowAreAddedAndRowsDraggedAreMoved) {
    BuildWithPlaylist(0);
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "more");
    const std::string a = WriteFile("a.ayr", TuneStream(1, 3));
    WriteFile("more/b.ayr", TuneStream(2, 3));
    WriteFile("more/c.ayr", TuneStream(3, 3));
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)),
                     QUrl::fromLocalFile(QString::fromStdString((root / "more").string()))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    Settle();
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"a.ayr", "b.ayr", "c.ayr"}));

    QAbstractItemModel* model = Panel().View()->model();
    std::unique_ptr<QMimeData> rows(model->mimeData({model->index(2, 0), model->index(0, 0)}));
    model->dropMimeData(rows.get(), Qt::MoveAction, 2, 0, {});
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"b.ayr", "a.ayr", "c.ayr"}));
}

} // namespace
} // namespace app_test
