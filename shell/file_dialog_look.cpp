// The file dialog's Russian dates and sizes and its readable columns.
#include "shell/file_dialog_look.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QTreeView>

#include <algorithm>

namespace shell {

namespace {

// The file system model's columns.
constexpr int kNameColumn = 0;
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// The file system model writes sizes, kinds and dates in the system locale's
// language and form, whatever language the interface speaks; this proxy
// writes them as a Russian desktop does: "1,5 кБ", "Файл FENK", "Папка",
// "05.03.2024 14:07".
class RussianFileDetails final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const int column = index.column();
        if (role != Qt::DisplayRole || column == kNameColumn) return QIdentityProxyModel::data(index, role);
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files) return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        switch (column) {
        case kSizeColumn:
            if (info.isDir()) return QString();
            return russian_.formattedDataSize(info.size(), 1, QLocale::DataSizeTraditionalFormat);
        case kTypeColumn:
            if (info.isDir()) return QStringLiteral("Папка");
            return info.suffix().isEmpty() ? QStringLiteral("Файл") : QStringLiteral("Файл ") + info.suffix().toUpper();
        case kDateColumn: {
            const QDateTime when = files->lastModified(source);
            if (when.isValid()) return russian_.toString(when, QStringLiteral("dd.MM.yyyy HH:mm"));
            break;
        }
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    const QLocale russian_{QLocale::Russian, QLocale::Russia};
};

}  // namespace

void PrepareFileDialog(QFileDialog& dialog) {
    // The dialog's own widgets only: the default locale stays as it is.
    dialog.setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    dialog.setProxyModel(new RussianFileDetails(&dialog));
    dialog.setViewMode(QFileDialog::Detail);
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // Each detail as wide as its widest text or its header, the name
        // taking the rest; the dialog's fixed widths suit English texts only.
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    }
    const QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    dialog.resize(std::min(900, room.width() - 40), std::min(560, room.height() - 80));
}

}  // namespace shell
