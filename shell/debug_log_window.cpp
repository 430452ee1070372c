// The debug window and the program-wide reference to it.
#include "shell/debug_log_window.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include "settings/program_settings.h"
#include "settings/settings_notes.h"

namespace shell {

QPointer<DebugLogWindow> DebugWindow;

namespace {

// Lines at least 16 pixels high; a skin's padding or a larger font may ask more.
class LineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(16, size.height()));
        return size;
    }
};

}  // namespace

DebugLogWindow::DebugLogWindow(QWidget* owner) : SkinnedWindow(owner, QString::fromUtf8(settings::form_names::kDebug), true) {
    setWindowTitle(QStringLiteral("Окно отладки"));
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    resize(635, 299);
    setMinimumSize(200, 100);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ListBox1"));
    list_->setFont(FormFont(13));
    list_->setStyleSheet(QStringLiteral("QListWidget#ListBox1 { color: black; }"));
    list_->setUniformItemSizes(true);  // keeps a long list quick
    list_->setItemDelegate(new LineDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* clear = menu_->addAction(QStringLiteral("Очистить"));
    clear->setObjectName(QStringLiteral("mClear"));
    connect(clear, &QAction::triggered, this, &DebugLogWindow::mClearClick);
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(list_->viewport()->mapToGlobal(at)); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    // What was found about the settings and data files before the window
    // existed: a refused or converted file, a shared folder not used.
    for (const std::string& note : settings::SettingsNotes()) AddLine(QString::fromStdString(note));

    connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

void DebugLogWindow::AddLine(const QString& text) { list_->addItem(text); }

int DebugLogWindow::LineCount() const { return list_->count(); }

QString DebugLogWindow::Line(int index) const {
    const QListWidgetItem* item = list_->item(index);
    return item ? item->text() : QString();
}

void DebugLogWindow::mClearClick() { list_->clear(); }

void DebugLogWindow::FormClose() {
    SkinnedWindow::FormClose();
    if (DebugWindow == this) DebugWindow = nullptr;
}

void DebugLogWindow::keyPressEvent(QKeyEvent* e) {
    // A plain window: Esc does not close it as it would a dialog.
    if (e->key() == Qt::Key_Escape) {
        e->ignore();
        return;
    }
    SkinnedWindow::keyPressEvent(e);
}

DebugLogWindow* OpenDebugWindow(QWidget* owner) {
    if (!DebugWindow) DebugWindow = new DebugLogWindow(owner);  // owned by `owner`, or gone when closed
    DebugWindow->show();
    DebugWindow->raise();
    DebugWindow->activateWindow();
    return DebugWindow;
}

void AddDebugLine(const QString& text) {
    if (DebugWindow) DebugWindow->AddLine(text);
}

bool IsDebugWindowKey(const QKeyEvent* key) {
    const Qt::KeyboardModifiers mods = key->modifiers();
    return key->key() == Qt::Key_D && (mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier);
}

}  // namespace shell
