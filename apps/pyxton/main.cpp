#include "apps/pyxton/message_box.h"
#include "apps/pyxton/named_ports.h"
#include "apps/pyxton/qt_main_queue.h"
#include "apps/pyxton/tform1.h"
#include "apps/pyxton/window_icon.h"
#include "platform/text.h"

#include <QApplication>
#include <QSettings>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

int main(int argc, char* argv[]) {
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
