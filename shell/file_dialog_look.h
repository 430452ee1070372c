// Qt's own file dialog as the Russian interface wants it: dates and sizes
// written the Russian way whatever the system's locale is, the detail view
// with columns as wide as what they hold, and a size that shows them.
#pragma once

class QFileDialog;

namespace shell {


// Call on a dialog that uses Qt's own widgets (DontUseNativeDialog), before
// its folder is set. The application's default locale is left alone (the
// monitor's decimal separator follows it). The dialog owns what this adds.
void PrepareFileDialog(QFileDialog& dialog);

}  // namespace shell
