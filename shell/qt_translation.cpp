// Installing Qt's Russian catalogue.
#include "shell/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

#include <memory>

namespace shell {

namespace {

// Where the catalogue is looked for, first to last.
QStringList QtTranslationFolders() {
    QStringList folders;
#ifdef Q_OS_WIN
    // A Windows program carries the catalogue with it.
    folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
#endif
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return folders;
}

}  // namespace

bool InstallQtTranslation(QCoreApplication& app) {
    auto translator = std::make_unique<QTranslator>(&app);
    bool loaded = false;
    for (const QString& folder : QtTranslationFolders()) {
        if ((loaded = translator->load(QStringLiteral("qtbase_ru"), folder))) break;
    }
    if (!loaded) return false;
    if (!QCoreApplication::installTranslator(translator.get())) return false;
    (void)translator.release();  // the application owns it now
    return true;
}

}  // namespace shell
