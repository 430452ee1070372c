// Qt's own file dialog in the Russian interface: dates, sizes and kinds written the
// Russian way whatever the system's locale is (the tests run in the C locale),
// every detail column as wide as its texts, and the application's default
// locale left alone.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <string>

#include "shell/file_dialog_look.h"
#include "shell/qt_translation.h"
#include "support/shell_fixture.h"

namespace {

class FileDialogLook : public testsupport::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(shell::InstallQtTranslation(testsupport::QtApp()));
    }

    // A file of `bytes` bytes last changed at `when` (local time).
    void Write(const std::string& name, int bytes, const QDateTime& when) {
        dir.write(name, std::string(static_cast<std::size_t>(bytes), 'x'));
        QFile file(QString::fromStdString(dir.file(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
};

// The row of `name` in the dialog's detail view, once its folder is listed.
QModelIndex RowOf(QTreeView* tree, const QString& name) {
    QModelIndex found;
    (void)QTest::qWaitFor(
        [&] {
            const QModelIndex root = tree->rootIndex();
            for (int r = 0; r < tree->model()->rowCount(root); ++r) {
                const QModelIndex i = tree->model()->index(r, 0, root);
                if (i.data().toString() == name) found = i;
            }
            return found.isValid();
        },
        5000);
    return found;
}

TEST_F(FileDialogLook, RussianDatesAndSizesAndColumnsThatHoldThem) {
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7));
    Write("прошивка-контроллера-1.5.fenk", 1536, when);
    Write("brenvolt.hex", 40, when.addDays(-200));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("архив"))));
    const QLocale before;

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    shell::PrepareFileDialog(dialog);
    dialog.setDirectory(QString::fromStdString(dir.path()));
    dialog.show();
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->isVisible()) << "the detail view";

    const QModelIndex fenk = RowOf(tree, QStringLiteral("прошивка-контроллера-1.5.fenk"));
    ASSERT_TRUE(fenk.isValid());
    EXPECT_EQ(fenk.siblingAtColumn(3).data().toString().toStdString(), "05.03.2024 14:07");
    EXPECT_EQ(fenk.siblingAtColumn(1).data().toString().toStdString(), "1,5 кБ");
    const QModelIndex folder = RowOf(tree, QStringLiteral("архив"));
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(folder.siblingAtColumn(1).data().toString(), QString()) << "a folder has no size";
    // The kind in Russian too: the system's file types speak its language.
    EXPECT_EQ(fenk.siblingAtColumn(2).data().toString().toStdString(), "Файл FENK");
    EXPECT_EQ(folder.siblingAtColumn(2).data().toString().toStdString(), "Папка");
    EXPECT_EQ(tree->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Дата изменения"));

    // Every column as wide as its widest text and its header: nothing is cut.
    QTest::qWait(100);  // the columns follow the listing
    QHeaderView* header = tree->header();
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c)) continue;
        const int needed = std::max(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(c), header->sectionSizeHint(c));
        EXPECT_GE(header->sectionSize(c), needed)
            << tree->model()->headerData(c, Qt::Horizontal).toString().toStdString();
    }
    EXPECT_LE(header->length(), tree->viewport()->width() + 1) << "no column pushed out of sight";
    EXPECT_EQ(QLocale(), before) << "the application's locale is left as it was";
    dialog.reject();
}

}  // namespace
