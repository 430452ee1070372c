// The updater window's connection panel: the steps into the boot loader and
// the restart command.
#include "updater/ui/connection_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/skinned_window.h"
#include "updater/ui/action_button.h"

namespace updater {

// This is the default header. SetHeader swaps it for other text, such as the one shown while the
// application runs, and back again.
const char ConnectionPanel::kConnectHeader[] = "Для подключения к устройству Brenvolt выполните следующие действия:";

ConnectionPanel::ConnectionPanel(QWidget* parent) : QFrame(parent) {
    // The object names PanelConnect and PanelSteps are the selectors the window's style sheet uses
    // for their background and borders.
    setObjectName(QStringLiteral("PanelConnect"));
    // The panel shares its grid cell with the device panel and lies over it. Without its own
    // background, the device fields would show through.
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 16);

    auto* steps = new QFrame(this);
    steps->setObjectName(QStringLiteral("PanelSteps"));
    auto* column = new QVBoxLayout(steps);
    column->setContentsMargins(20, 14, 18, 16);
    column->setSpacing(7);

    labelConnectHeader_ = new QLabel(QString::fromUtf8(kConnectHeader), steps);
    labelConnectHeader_->setObjectName(QStringLiteral("LabelConnectHeader"));
    labelConnectHeader_->setFont(shell::FormFont(14, true));
    labelConnectHeader_->setWordWrap(true);
    column->addWidget(labelConnectHeader_);
    column->addSpacing(4);
    // The step texts are UTF-8 literals, hence fromUtf8. Each step is a separate label so a long
    // step wraps on its own.
    for (const char* step : {"1. Подключите переходник RS-485 к USB разъёму компьютера",
                             "2. В настройках программы укажите номер COM порта переходника",
                             "3. Снимите питание с устройства Brenvolt",
                             "4. Подайте питание на устройство Brenvolt"}) {
        auto* label = new QLabel(QString::fromUtf8(step), steps);
        label->setWordWrap(true);
        // The left margin indents the steps under the header. The button row's spacing of 10 lines
        // the button up with them.
        label->setContentsMargins(10, 0, 0, 0);
        column->addWidget(label);
    }
    column->addSpacing(8);
    buttonRestartBrenvolt_ = ActionButton("ButtonRestartBrenvolt", QStringLiteral("Перезапустить Brenvolt ..."), steps);
    // This draws the restart as the panel's main action.
    buttonRestartBrenvolt_->setDefault(true);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addSpacing(10);
    buttonRow->addWidget(buttonRestartBrenvolt_);
    // The restart's outcome, beside the button that asked for it.
    labelRestartResult_ = new QLabel(steps);
    labelRestartResult_->setObjectName(QStringLiteral("LabelRestartResult"));
    labelRestartResult_->setWordWrap(true);
    buttonRow->addSpacing(8);
    // A stretch factor of 1 gives the result label all the row width the button leaves, so a long
    // failure text wraps beside it.
    buttonRow->addWidget(labelRestartResult_, 1);
    column->addLayout(buttonRow);
    // The trailing stretch keeps the steps at the top when the panel grows taller.
    column->addStretch(1);
    outer->addWidget(steps);

    // A click is only forwarded as RestartClicked. The window asks for the address and sends the
    // command.
    connect(buttonRestartBrenvolt_, &QPushButton::clicked, this, &ConnectionPanel::RestartClicked);
}

void ConnectionPanel::SetHeader(const QString& text) { labelConnectHeader_->setText(text); }

void ConnectionPanel::SetRestartEnabled(bool enabled) { buttonRestartBrenvolt_->setEnabled(enabled); }

void ConnectionPanel::ShowRestartResult(const QString& text) { labelRestartResult_->setText(text); }

// This is cleared when a new restart is asked for and when the application reports that it runs,
// so an old outcome never stands beside a new attempt.
void ConnectionPanel::ClearRestartResult() { labelRestartResult_->clear(); }

}  // namespace updater
