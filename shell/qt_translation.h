// Qt's own texts in Russian: standard buttons, file dialogs, context menus.
#pragma once

class QCoreApplication;

namespace shell {


// Loads Qt's "qtbase_ru" catalogue and installs it in `app`: on Windows from
// translations/ beside the program first, else from Qt's own translations
// folder. False when the catalogue is missing (Qt then speaks English).
bool InstallQtTranslation(QCoreApplication& app);

}  // namespace shell
