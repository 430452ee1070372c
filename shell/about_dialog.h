// The About box: the program's title, its version and the maker's line.
#pragma once
#include "settings/program_settings.h"
#include "shell/skinned_window.h"

class QLabel;

namespace shell {


// "Версия ПО: " followed by the four parts of `version` in decimal
// ("1.0.0.0" gives "Версия ПО: 1.0.0.0"). A version that is not four numbers
// of 0..65535 gives "Версия ПО:" alone, as a file without version data does.
QString VersionLine(const char* version);

// The monitor's name, one way in its window's caption and its About box.
inline constexpr char kBrenvoltTitle[] = "Система защиты от протечек воды \"БРЕНВОЛЬТ\"";

class AboutDialog : public SkinnedWindow {
    Q_OBJECT
public:
    AboutDialog(QWidget* owner, settings::Program program);

    // Esc, the button and the close box all end the box the same way.
    void reject() override;
};

// Shows the About box modally and destroys it.
void ShowAbout(QWidget* owner, settings::Program program);

}  // namespace shell
