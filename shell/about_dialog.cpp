// The About box.
#include "shell/about_dialog.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "shell/pictures.h"

#ifndef BRENVOLT_VERSION
// Without a version from the build, VersionLine gets an empty string, which splits into one part
// instead of four, so the box shows "Версия ПО:" alone.
#define BRENVOLT_VERSION ""
#endif

namespace shell {

namespace {

// Makes a label in the form's font at the given pixel size, with a faint drop shadow one pixel
// down and right. Plain text keeps a title or version that looks like markup from being read as
// rich text. The shadow effect is created as the label's child and then set on it.
QLabel* ShadowedLabel(const QString& objectName, const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setFont(FormFont(pixelSize));
    label->setTextFormat(Qt::PlainText);
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setBlurRadius(3);
    shadow->setOffset(1, 1);
    shadow->setColor(QColor(0, 0, 0, 70));
    label->setGraphicsEffect(shadow);
    return label;
}

}  // namespace

QString VersionLine(const char* version) {
    const QString head = QStringLiteral("Версия ПО:");
    const QStringList parts = QString::fromUtf8(version ? version : "").split(QLatin1Char('.'));
    if (parts.size() != 4) return head;
    QStringList numbers;
    for (const QString& part : parts) {
        bool ok = false;
        const uint n = part.toUInt(&ok, 10);
        // toUInt takes a sign and spaces; a version part is digits only.
        if (!ok || part.isEmpty() || !part.front().isDigit() || !part.back().isDigit() || n > 0xFFFF) return head;
        numbers << QString::number(n);
    }
    return head + QLatin1Char(' ') + numbers.join(QLatin1Char('.'));
}

// Puts the title and maker's line on top, the logo beside the version and purpose in the middle,
// and a single close button in a bottom panel. The title, maker's line, logo and purpose all
// depend on `program`.
AboutDialog::AboutDialog(QWidget* owner, settings::Program program) : SkinnedWindow(owner, QStringLiteral("FormAbout"), false) {
    const bool brenvolt = program == settings::Program::Brenvolt;
    setWindowTitle(QStringLiteral("О программе"));
    setFont(FormFont(13));
    if (owner) setWindowIcon(owner->windowIcon());

    auto* top = new QWidget(this);
    auto* title = ShadowedLabel(QStringLiteral("LabelTitle"),
                                brenvolt ? QString::fromUtf8(kBrenvoltTitle)
                                         : QStringLiteral("Обновление ПО Brenvolt"),
                                21, top);
    title->setAlignment(Qt::AlignHCenter);  // one line: the box widens for it where the font is wider
    auto* customer =
        ShadowedLabel(QStringLiteral("LabelCustomer"),
                      brenvolt ? QStringLiteral("Программа разработана для компании «БРЕНВОЛЬТ»")
                               : QStringLiteral("Программа обновления встроенного ПО контроллера «БРЕНВОЛЬТ»"),
                      15, top);
    customer->setAlignment(Qt::AlignHCenter);
    customer->setWordWrap(true);

    auto* picture = new QLabel(top);
    picture->setObjectName(QStringLiteral("Image1"));
    // The logo is drawn for the window's device pixel ratio, so it is not scaled up on a
    // high-density screen.
    picture->setPixmap(LogoPicture(program, devicePixelRatioF()));
    picture->setAlignment(Qt::AlignCenter);

    auto* version = ShadowedLabel(QStringLiteral("LabelVer"), VersionLine(BRENVOLT_VERSION), 16, top);
    auto* purpose = ShadowedLabel(
        QStringLiteral("LabelPurpose"),
        brenvolt ? QStringLiteral("Контроль датчиков и клапанов,\nнастройка контроллера по MODBUS")
                 : QStringLiteral("Запись обновлений из пакетов .fenk\nи файлов Intel HEX"),
        13, top);
    purpose->setWordWrap(true);

    auto* details = new QVBoxLayout;
    details->setSpacing(6);
    // The stretches above and below centre the version and purpose vertically beside the logo.
    details->addStretch(1);
    details->addWidget(version);
    details->addWidget(purpose);
    details->addStretch(1);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(24);
    middle->addWidget(picture);
    middle->addLayout(details, 1);

    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(20, 16, 20, 8);
    topLayout->setSpacing(6);
    topLayout->addWidget(title);
    topLayout->addWidget(customer);
    topLayout->addSpacing(8);
    topLayout->addLayout(middle, 1);

    auto* button = new QPushButton(QStringLiteral("Закрыть"));
    button->setObjectName(QStringLiteral("sBitBtn1"));
    button->setFont(FormFont(13, true));
    button->setFixedSize(145, 28);
    button->setDefault(true);
    connect(button, &QPushButton::clicked, this, &QDialog::accept);
    StackBodyAndBottom(this, top, CentredButtonPanel(this, QStringLiteral("PanelBottom"), 46, button));
    // The design size, or larger where the system's font needs more room.
    const QSize design = brenvolt ? QSize(527, 262) : QSize(466, 285);
    // expandedTo takes the larger value for each side: with a minimum layout size of 480×270, the
    // updater's 466×285 becomes 480×285.
    setFixedSize(design.expandedTo(layout()->totalMinimumSize()));
}

void AboutDialog::reject() { accept(); }

void ShowAbout(QWidget* owner, settings::Program program) {
    auto form = std::make_unique<AboutDialog>(owner, program);
    RunModal(form);
}

}  // namespace shell
