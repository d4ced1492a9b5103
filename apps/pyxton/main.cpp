#include "apps/pyxton/message_box.h"
#include "apps/pyxton/named_ports.h"
#include "apps/pyxton/qt_main_queue.h"
#include "apps/pyxton/tform1.h"
#include "apps/pyxton/window_icon.h"
#include "platform/text.h"

#include <QApplication>
#include <QSettings>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kHelp =
    "Usage: pyxton [PORT...]\n"
    "Plays chiptune music on a real AY-3-8910 sound chip on a board attached to a\n"
    "serial port: pick the port, Open it, Load File, and the tune plays, looping,\n"
    "one 16-byte register packet every 20 ms.\n"
    "\n"
    "Each PORT named (a pseudo-terminal such as a virtual board's, or a serial\n"
    "port) is offered after the serial ports found on the machine.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "Qt's own options (-platform, -display, ...) are taken as well.\n";

} // namespace

int main(int argc, char* argv[]) {
    // Answered before Qt starts, so that they need no display.
    if (argc == 2) {
        const std::string_view option = argv[1];
        if (option == "--help" || option == "-h") {
            std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
            return 0;
        }
        if (option == "--version") {
            std::printf("pyxton %s\n", PYXTON_VERSION);
            return 0;
        }
    }
    QApplication application(argc, argv);
    // The title of every message box; the window title stays as the program
    // sets it, so no display name is given to Qt.
    const QString title = pyxton::FromBytes(platform::ApplicationTitle(argc > 0 ? argv[0] : ""));
    QApplication::setWindowIcon(pyxton::PyxtonIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("pyxton"));

    pyxton::QtMainQueueHook mainQueue(application, [&title](std::string_view message) {
        pyxton::ShowBox(pyxton::ExceptionReport(title, message));
    });

    pyxton::FormSeams seams;
    seams.applicationTitle = title;
    seams.panel = pyxton::QtPanelSeams();
    seams.panel.settingsFile = QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("pyxton"),
                                         QStringLiteral("pyxton"))
                                   .fileName();
    // Qt has taken its own options out of the arguments by now.
    std::vector<std::string> named;
    for (int i = 1; i < argc; ++i) {
        named.emplace_back(argv[i]);
    }
    seams.enumComPorts = [named](std::vector<std::string>* ports) {
        serial::EnumComPorts(ports);
        pyxton::AppendNamedPorts(ports, named);
    };
    pyxton::TForm1 Form1(std::move(seams));
    Form1.show();
    return QApplication::exec();
}
