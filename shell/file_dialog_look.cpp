// The file dialog's Russian dates and sizes and its readable columns.
#include "shell/file_dialog_look.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QTreeView>

#include <algorithm>

namespace {

// The file system model's columns.
constexpr int kNameColumn = 0;
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

// The file system model writes sizes and dates in the system locale's form,
// whatever language the interface speaks; this proxy writes them as a Russian
// desktop does: "1,5 КБ", "05.03.2024 14:07".
class RussianFileDetails final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && (index.column() == kSizeColumn || index.column() == kDateColumn)) {
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QModelIndex source = mapToSource(index);
                if (index.column() == kDateColumn) {
                    const QDateTime when = files->lastModified(source);
                    if (when.isValid()) return russian_.toString(when, QStringLiteral("dd.MM.yyyy HH:mm"));
                } else if (!files->isDir(source)) {
                    return russian_.formattedDataSize(files->size(source), 1, QLocale::DataSizeTraditionalFormat);
                }
            }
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
