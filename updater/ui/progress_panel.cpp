// The updater window's progress panel, centred over the client area.
#include "updater/ui/progress_panel.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "shell/skinned_window.h"

namespace updater {

namespace {

constexpr int kPanelHeight = 66;
// The panel leaves this much of the client width free, half on each side.
constexpr int kMargin = 48;

}  // namespace

ProgressPanel::ProgressPanel(QWidget* client) : QFrame(client) {
    // Floats over the client area, outside every layout, centred by hand.
    setObjectName(QStringLiteral("PanelProgress"));
    setFixedHeight(kPanelHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 7, 16, 10);
    column->setSpacing(6);
    auto* header = new QLabel(this);
    header->setObjectName(QStringLiteral("LabelHdr"));
    header->setAlignment(Qt::AlignCenter);
    header->setFont(shell::FormFont(13, true));
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("ProgressBar"));
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
    column->addWidget(header);
    column->addWidget(bar);
    header_ = header;
    bar_ = bar;
    // Lifted off the panels it lies over.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);
    hide();
}

void ProgressPanel::Start(const QString& text, int maximum) {
    header_->setText(text);
    bar_->setRange(0, maximum);
    bar_->setValue(0);
    Recentre();
    show();
    raise();
}

void ProgressPanel::SetPosition(int position) {
    if (position < 0) {
        hide();
        return;
    }
    bar_->setValue(position);
}

void ProgressPanel::Recentre() {
    const QWidget* client = parentWidget();
    const int width = client->width() - kMargin;
    setGeometry((client->width() - width) / 2, (client->height() - kPanelHeight) / 2, width, kPanelHeight);
}

}  // namespace updater
