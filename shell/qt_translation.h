// Qt's own texts in Russian: standard buttons, file dialogs, context menus.
#pragma once

class QCoreApplication;

// Loads Qt's "qtbase_ru" catalogue from Qt's translations folder and installs
// it in `app`. False when the catalogue is missing (Qt then speaks English).
bool InstallQtTranslation(QCoreApplication& app);
