// The program's skins: internal Qt style sheets compiled into the program and
// further .qss files in a skin folder, one of them applied to the whole
// application, with an on/off switch and the seven animation switches.
#pragma once
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <array>

#include "settings/program_settings.h"

namespace shell {

enum class SkinAnimation {
    DialogHide,
    DialogShow,
    FormHide,
    FormShow,
    Minimize,
    PageChange,
    SkinChange,
};
inline constexpr int kSkinAnimationCount = 7;

class SkinManager final : public QObject {
    Q_OBJECT
public:
    // Knows the internal skins of `program`. The skin folder starts empty and
    // the skin name starts as the program's default, not yet applied.
    explicit SkinManager(settings::Program program, QObject* parent = nullptr);
    ~SkinManager() override;
    SkinManager(const SkinManager&) = delete;
    SkinManager& operator=(const SkinManager&) = delete;

    // The manager the program's forms are skinned and animated by: the one
    // made last that still exists (the main window owns it); none in tests
    // that make none.
    static SkinManager* Current();

    settings::Program program() const { return program_; }
    const QStringList& InternalSkins() const { return internal_; }
    // Internal skins first, then the .qss files of the skin folder by name
    // (the file name without ".qss"); a file named like an internal skin is
    // not listed twice.
    QStringList ListSkins() const;

    QString SkinDirectory() const { return directory_; }
    void SetSkinDirectory(const QString& folder) { directory_ = folder; }

    QString SkinName() const { return name_; }
    // Takes the name and applies that skin at once. A name the manager cannot
    // load is kept (so the setting survives a skin file that is away for a
    // while) and the program's default skin is shown instead; false then.
    bool SetSkinName(const QString& name);

    bool Active() const { return active_; }
    // Off gives the plain system look; on applies the current skin.
    void SetActive(bool on);

    bool AnimationOn(SkinAnimation which) const { return animations_[static_cast<int>(which)]; }
    void SetAnimation(SkinAnimation which, bool on) { animations_[static_cast<int>(which)] = on; }
    void SetAnimations(bool on) { animations_.fill(on); }

    // The style sheet in force: empty while the manager is off.
    QString AppliedStyleSheet() const { return applied_; }

    // The text of an internal skin or of a skin file; empty when none loads.
    QString SheetOf(const QString& name) const;

signals:
    void SkinApplied();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Apply(bool animate);
    void UseStyle(const QString& name);
    bool Loadable(const QString& name) const;

    const settings::Program program_;
    QStringList internal_;
    QString directory_;
    QString name_;
    bool active_ = true;
    std::array<bool, kSkinAnimationCount> animations_{};
    QString applied_;
    QString plainStyle_;   // the system style the application came up with
    QString style_;        // the style set last
    QPalette plainPalette_;
};

// The skin steps of the main windows, on IniFile.
// Creation: the skin folder ("Skins" beside the executable, else "SkinDir"
// with the manager's folder as default), then the skin name, applied.
void LoadSkinSettings(SkinManager& skins);
// Show: "UseSkin" switches the manager, "Animation" all seven effects.
void ApplySkinOptions(SkinManager& skins);
// Close: "SkinName", then "SkinDir".
void SaveSkinSettings(const SkinManager& skins);

}  // namespace shell
