// Renders every dialog under every internal skin (and unskinned) to PNG
// files in the build folder, for a reviewer to look at. Checks that a font
// with Cyrillic letters is there and that no picture comes out blank.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "transport/link_settings.h"
#include "shell/file_dialog_look.h"
#include "shell/skinned_window.h"
#include "shell/about_dialog.h"
#include "shell/debug_log_window.h"
#include "shell/input_text_dialog.h"
#include "shell/message_dialog.h"
#include "shell/confirm_dialog.h"
#include "shell/connection_dialog.h"
#include "shell/qt_translation.h"
#include "shell/skin_manager.h"
#include "support/com_alias.h"
#include "support/shell_fixture.h"
#include "support/window_shot.h"

namespace {

// Every picture goes to this folder under the build tree, named by a skin prefix and a dialog
// name; EveryDialogUnderEverySkin creates it before the first shot.
const QString kOutput = QStringLiteral(BRENVOLT_BINARY_DIR "/screenshots");

// The kinds of controls the main windows use, in every state worth seeing.
std::unique_ptr<QMainWindow> Gallery() {
    // The window is owned by the unique_ptr; every widget made with new below ends up parented to
    // it through a layout, tab, menu bar or status bar, so they all go when it goes.
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("Образцы элементов"));
    window->setFont(shell::FormFont(13));
    QMenu* file = window->menuBar()->addMenu(QStringLiteral("Файл"));
    file->addAction(QStringLiteral("Настройки ..."));
    window->menuBar()->addMenu(QStringLiteral("Помощь"));
    window->statusBar()->addWidget(new QLabel(QStringLiteral("COM3")), 0);
    window->statusBar()->addWidget(new QLabel(QStringLiteral("Устройство подключено ...")), 1);

    auto* tabs = new QTabWidget;
    auto* page = new QWidget;
    tabs->addTab(page, QStringLiteral(" Состояние "));
    tabs->addTab(new QWidget, QStringLiteral(" Настройки "));
    auto* disabledTab = new QWidget;
    tabs->addTab(disabledTab, QStringLiteral(" Управление "));
    // Index 2 is the third tab added, "Управление", kept disabled so a disabled tab shows in the
    // picture.
    tabs->setTabEnabled(2, false);

    auto* sensors = new QGroupBox(QStringLiteral("Датчики протечки"));
    auto* sensorsLayout = new QVBoxLayout(sensors);
    sensorsLayout->addWidget(new QLabel(QStringLiteral("Датчик 1: норма")));
    sensorsLayout->addWidget(new QLabel(QStringLiteral("Датчик 2: ПРОТЕЧКА")));
    auto* check = new QCheckBox(QStringLiteral("Отладочная информация"));
    check->setChecked(true);
    sensorsLayout->addWidget(check);
    auto* checkOff = new QCheckBox(QStringLiteral("Недоступно"));
    checkOff->setEnabled(false);
    sensorsLayout->addWidget(checkOff);
    auto* radio1 = new QRadioButton(QStringLiteral("Одновременно"));
    radio1->setChecked(true);
    sensorsLayout->addWidget(radio1);
    sensorsLayout->addWidget(new QRadioButton(QStringLiteral("По очереди")));

    auto* fields = new QGroupBox(QStringLiteral("Настройки"));
    auto* fieldsLayout = new QVBoxLayout(fields);
    auto* edit = new QLineEdit(QStringLiteral("192.168.1.100"));
    // Shoot looks up this object name and gives the edit focus before shooting; renaming one side
    // loses the focused look.
    edit->setObjectName(QStringLiteral("FocusedEdit"));
    fieldsLayout->addWidget(edit);
    auto* editOff = new QLineEdit(QStringLiteral("недоступно"));
    editOff->setEnabled(false);
    fieldsLayout->addWidget(editOff);
    auto* spin = new QSpinBox;
    // The range must hold 200 before it is set, or the value would be clamped.
    spin->setRange(10, 5000);
    spin->setValue(200);
    fieldsLayout->addWidget(spin);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("UnderWater (internal)"), QStringLiteral("Ubuntu (internal)")});
    fieldsLayout->addWidget(combo);
    auto* progress = new QProgressBar;
    // 62 of the default 0 to 100 range, so the bar shows partly filled.
    progress->setValue(62);
    fieldsLayout->addWidget(progress);

    auto* list = new QListWidget;
    list->addItems({QStringLiteral("COM1 (/dev/ttyS0)"), QStringLiteral("COM33 (/dev/ttyUSB0)"),
                    QStringLiteral("COM34 (/dev/ttyUSB1)")});
    // Row 1 is the COM33 entry, shown selected.
    list->setCurrentRow(1);
    // Caps the list so the group boxes above keep most of the page.
    list->setMaximumHeight(90);

    auto* buttons = new QHBoxLayout;
    auto* primary = new QPushButton(QStringLiteral("Записать"));
    primary->setDefault(true);
    buttons->addWidget(primary);
    buttons->addWidget(new QPushButton(QStringLiteral("Открыть")));
    auto* off = new QPushButton(QStringLiteral("Закрыть"));
    off->setEnabled(false);
    buttons->addWidget(off);

    auto* grid = new QHBoxLayout;
    grid->addWidget(sensors);
    grid->addWidget(fields);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addLayout(grid);
    pageLayout->addWidget(list);
    pageLayout->addLayout(buttons);

    window->setCentralWidget(tabs);
    window->resize(620, 470);
    // Called last, once the whole widget tree is built.
    shell::KeepFormFonts(window.get());
    return window;
}

// Shows the window, lets it lay out and paint, and saves it. A picture with a
// handful of colours at most would be an empty or unstyled window.
void Shoot(QWidget* w, const QString& file) {
    // Five rounds of events give layout and painting time to settle before the grab.
    w->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Only windows with a child named FocusedEdit are focused; others are shot as they are.
    if (auto* focus = w->findChild<QWidget*>(QStringLiteral("FocusedEdit"))) {
        w->activateWindow();
        focus->setFocus();
        QCoreApplication::processEvents();
    }
    const QImage image = testsupport::WindowShot(w);
    // An ASSERT here returns from Shoot only; the test goes on to its next picture.
    ASSERT_FALSE(image.isNull()) << qPrintable(file);
    QSet<QRgb> colours;
    // Every third pixel in each direction is sampled, and the count stops growing at 64; a 300 by
    // 200 image gives about 100 by 67 samples, far more than the 16 colours asked for.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width() && colours.size() < 64; x += 3) colours.insert(image.pixel(x, y));
    }
    EXPECT_GE(colours.size(), 16) << qPrintable(file) << " looks blank";
    // The .png suffix of the file name picks the format QImage writes.
    EXPECT_TRUE(image.save(kOutput + QLatin1Char('/') + file)) << qPrintable(file);
}

// A popup menu is its own window; it is shot as it pops up.
void ShootMenu(const QString& file) {
    // The menu is a local, so it is hidden after its shot and freed on return.
    QMenu menu;
    menu.setFont(shell::FormFont(13));
    menu.addAction(QStringLiteral("Настройки ..."));
    menu.addAction(QStringLiteral("Отладка ..."));
    menu.addSeparator();
    auto* off = menu.addAction(QStringLiteral("Недоступно"));
    off->setEnabled(false);
    menu.addAction(QStringLiteral("Выход"));
    menu.popup(QPoint(10, 10));
    // actions() includes the separator, but it comes later: index 1 is "Отладка ...", shown
    // highlighted.
    menu.setActiveAction(menu.actions().at(1));
    Shoot(&menu, file);
    menu.hide();
}

// Turns a skin name into a file prefix: empty gives "plain", "UnderWater (internal)" gives
// "underwater", "AlterMetro (внутренний)" gives "altermetro"; any name starting with "Windows"
// gives "windows10". Each look needs its own prefix, or its pictures overwrite another's.
QString Slug(const QString& skin) {
    if (skin.isEmpty()) return QStringLiteral("plain");
    QString slug = skin.section(QLatin1Char(' '), 0, 0).toLower();
    if (skin.startsWith(QStringLiteral("Windows"))) slug = QStringLiteral("windows10");
    return slug;
}

class Screenshots : public testsupport::ShellTest {};

TEST_F(Screenshots, CyrillicTextHasAFont) {
    // Asks the font database for any family covering the Cyrillic writing system; the message
    // names a package to install.
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::Cyrillic).isEmpty())
        << "no font with Cyrillic letters: install fonts-dejavu-core";
    const QFontMetrics metrics(shell::FormFont(13));
    // Four letters checked in the form font itself; the failure prints the code point as a number.
    for (char32_t c : {U'Ж', U'ё', U'Щ', U'«'}) EXPECT_TRUE(metrics.inFontUcs4(c)) << static_cast<unsigned>(c);
}

TEST_F(Screenshots, EveryDialogUnderEverySkin) {
    // mkpath also succeeds when the folder is already there, so reruns overwrite the old pictures.
    ASSERT_TRUE(QDir().mkpath(kOutput));
    std::cout << "screenshots: " << kOutput.toStdString() << std::endl;
    ASSERT_TRUE(shell::InstallQtTranslation(testsupport::QtApp()));  // as the programs do at start
    // An empty file that the COM33 alias points at on non-Windows systems; port33 lives to the end
    // of the test, through every look.
    dir.write("device", "");
#ifdef _WIN32
    // The alias links (support/com_alias.h) have no Windows form yet: the
    // stored COM33 shows as not plugged in there.
#else
    testsupport::ComAlias port33(33, dir.file("device"));
#endif
    // Updates of known sizes and dates for the file dialog.
    const std::string updates = dir.file("updates");
    // Creates the updates folder and its subfolder at once, so the file dialog lists a folder next
    // to the files.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(updates + "/архив")));
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7));
    for (const auto& [name, bytes] : {std::pair<const char*, int>{"brenvolt-board7-1.5.fenk", 12400},
                                      {"brenvolt-board7-1.4.fenk", 12288},
                                      {"brenvolt-board17-2.0.hex", 34900}}) {
        QFile file(QString::fromStdString(updates + "/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
        ASSERT_TRUE(file.flush());  // written before the time is set, or the write sets it again
        // Each file is dated bytes/1000 whole days before when: 12400 and 12288 give 12 days,
        // 22.02.2024; 34900 gives 34 days, 31.01.2024.
        ASSERT_TRUE(file.setFileTime(when.addDays(-bytes / 1000), QFileDevice::FileModificationTime));
    }

    struct Look {
        settings::Program program;
        QString skin;  // empty: skinning off
    };
    // Five looks, two programs; the empty skin comes last and is shot with skinning off.
    const Look looks[] = {
        {settings::Program::Brenvolt, QStringLiteral("UnderWater (internal)")},
        {settings::Program::Dunmeral, QStringLiteral("AlterMetro (внутренний)")},
        {settings::Program::Dunmeral, QStringLiteral("Ubuntu (internal)")},
        {settings::Program::Dunmeral, QStringLiteral("Windows 10 (internal)")},
        {settings::Program::Brenvolt, QString()},
    };
    for (const Look& look : looks) {
        // A fresh manager per look, so nothing set for one look carries into the next.
        shell::SkinManager skins(look.program);
        skins.SetAnimations(false);
        if (look.skin.isEmpty()) {
            // Only an empty name turns skinning off; any other name must be accepted, or the test
            // stops.
            skins.SetActive(false);
        } else {
            ASSERT_TRUE(skins.SetSkinName(look.skin)) << qPrintable(look.skin);
        }
        const QString prefix = Slug(look.skin) + QLatin1Char('-');
        // Every failure inside this look is reported with its prefix.
        SCOPED_TRACE(prefix.toStdString());

        transport::LinkSettings port;
        port.type = transport::LinkSettings::kCom;
        // Port 33 matches the alias made above, so the setup dialog lists it.
        port.comPort = 33;
        {
            shell::ConnectionDialog setup(nullptr, port, look.program, &skins);
            Shoot(&setup, prefix + QStringLiteral("setup-com.png"));
            // The second page of the port tabs shows the TCP settings.
            setup.findChild<QTabWidget*>(QStringLiteral("PageControlPort"))->setCurrentIndex(1);
            Shoot(&setup, prefix + QStringLiteral("setup-tcp.png"));
            // Only Brenvolt's setup dialog is shot on its address and skin pages, at indexes 1 and
            // 2 of PageControl1.
            if (look.program == settings::Program::Brenvolt) {
                auto* pages = setup.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
                pages->setCurrentIndex(1);
                Shoot(&setup, prefix + QStringLiteral("setup-address.png"));
                pages->setCurrentIndex(2);
                Shoot(&setup, prefix + QStringLiteral("setup-skin.png"));
            }
            setup.reject();
        }
        {
            shell::DebugLogWindow debug(nullptr);
            debug.AddLine(QStringLiteral("Открытие порта COM33 ..."));
            debug.AddLine(QStringLiteral("Нет ответа от устройства (адрес 1, функция 4)"));
            debug.AddLine(QStringLiteral("Ошибка CRC в ответе: 3 байта"));
            Shoot(&debug, prefix + QStringLiteral("debug.png"));
            debug.hide();
        }
        // The same dialog is shot twice: once as information, once with the error style.
        for (bool error : {false, true}) {
            shell::MessageDialog message(nullptr);
            message.setWindowTitle(error ? QStringLiteral("Ошибка") : QStringLiteral("Внимание"));
            message.SetText(error ? QStringLiteral("Неудалось записать в MODBUS регистр ...")
                                  : QStringLiteral("Обновление ПО успешно завершено"));
            message.SetErrorStyle(error);
            Shoot(&message, prefix + (error ? QStringLiteral("message-error.png") : QStringLiteral("message-info.png")));
            message.hide();
        }
        {
            // The confirm and input dialogs share this scope; each is hidden after its shot.
            shell::ConfirmDialog ask(nullptr);
            ask.setWindowTitle(QStringLiteral("Внимание"));
            ask.SetQuestion(QStringLiteral("Действительно записать обновление версии 1.2 вместо 1.3 ?"));
            Shoot(&ask, prefix + QStringLiteral("ok-dialog.png"));
            ask.hide();
            shell::InputTextDialog input(nullptr);
            input.setWindowTitle(QStringLiteral("Перезапуск Marrowick..."));
            input.SetPrompt(QStringLiteral("Введите MODBUS адрес устройства 0...247"));
            input.SetText(QStringLiteral("1"));
            Shoot(&input, prefix + QStringLiteral("input-text.png"));
            input.hide();
        }
        {
            shell::AboutDialog about(nullptr, look.program);
            Shoot(&about, prefix + QStringLiteral("about.png"));
            about.hide();
        }
        {
            // The updater's file dialog over a folder of updates.
            QFileDialog files;
            files.setWindowTitle(QStringLiteral("Открыть"));
            files.setOption(QFileDialog::DontUseNativeDialog, true);
            shell::PrepareFileDialog(files);
            // Three filters; the first, listing both kinds, is the one shown.
            files.setNameFilters({QStringLiteral("Пакеты и HEX (*.fenk *.hex)"), QStringLiteral("Файл обновления (*.fenk)"),
                                  QStringLiteral("Файлы HEX (*.hex)")});
            files.setDirectory(QString::fromStdString(updates));
            files.show();
            auto* tree = files.findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(tree, nullptr);
            // Waits up to 5000 ms for at least three listed rows; a timeout fails the check but
            // the dialog is still shot.
            EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) >= 3; }, 5000));
            Shoot(&files, prefix + QStringLiteral("file-dialog.png"));
            files.hide();
        }
        {
            // The gallery and the popup menu close each look, both built fresh under the skin now
            // active.
            auto gallery = Gallery();
            Shoot(gallery.get(), prefix + QStringLiteral("gallery.png"));
            gallery->hide();
            ShootMenu(prefix + QStringLiteral("menu.png"));
        }
    }
}

}  // namespace
