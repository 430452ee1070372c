// A status-bar panel keeps the window's width whatever text it is given: a
// long text is shown shortened with "…" and whole in the tooltip, and is
// still what the panel holds.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QStatusBar>

#include "shell/status_panel.h"
#include "support/shell_fixture.h"

namespace {

class StatusPanelTest : public testsupport::ShellTest {};

TEST_F(StatusPanelTest, ALongTextIsShortenedAndNeverWidensTheWindow) {
    QMainWindow window;
    // Two panels created with 100 and 50; only the last gets stretch 1 in the status bar.
    auto* first = new shell::StatusPanel(QStringLiteral("Panel1"), 100, window.statusBar());
    auto* last = new shell::StatusPanel(QStringLiteral("Panel3"), 50, window.statusBar());
    window.statusBar()->addWidget(first);
    window.statusBar()->addWidget(last, 1);
    window.resize(621, 200);
    window.show();
    // The minimum width before any text is set; every later text must leave it unchanged.
    const int minimum = window.minimumSizeHint().width();

    const QString shortText = QStringLiteral("COM3");
    const QString longText = QStringLiteral(
        "Не удалось выполнить MODBUS команду ...: устройство 247 не ответило, проверьте адрес и линию RS-485");
    struct Case {
        shell::StatusPanel* panel;
        QString text;
        bool shortened;
    };
    // The first panel goes short then long and the last long then short, so both shortening and
    // its undoing, with the tooltip cleared, are checked.
    for (const Case& c : {Case{first, shortText, false}, Case{last, longText, true}, Case{first, longText, true},
                          Case{last, shortText, false}}) {
        SCOPED_TRACE(c.text.toStdString());
        c.panel->setText(c.text);
        QCoreApplication::processEvents();
        EXPECT_EQ(c.panel->text(), c.text) << "the panel holds the whole text";
        EXPECT_EQ(window.minimumSizeHint().width(), minimum) << "the window is not widened";
        EXPECT_LE(window.width(), 621);
        // QLabel::text through the base class gives the text on screen, while StatusPanel::text
        // gives the whole text it was set to.
        const QString shown = static_cast<QLabel*>(c.panel)->text();
        // The shown text must fit the panel's contents width in the panel's own font.
        EXPECT_LE(c.panel->fontMetrics().horizontalAdvance(shown), c.panel->contentsRect().width());
        if (c.shortened) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_EQ(c.panel->toolTip(), c.text);
        } else {
            EXPECT_EQ(shown, c.text);
            EXPECT_TRUE(c.panel->toolTip().isEmpty());
        }
    }
    // Given room, the panel shows the whole text again.
    last->setText(QStringLiteral("Устройство 5 приняло команду перезапуска ..."));
    // At 1400 pixels the whole text fits, so the shortened form must give way to it.
    window.resize(1400, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(static_cast<QLabel*>(last)->text(), last->text());
}

}  // namespace
