// Skins as Qt style sheets over the Fusion style, and the skin settings.
#include "shell/skin_manager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include "shell/form_animator.h"

// Resources of a static library must be registered by hand, and only from
// the global namespace.
static void InitSkinResources() { Q_INIT_RESOURCE(skins); }

namespace shell {

namespace {

// The manager that Current() returns, and the only one whose event filter animates windows. Each
// constructor overwrites it, so the newest manager wins. A destructor clears it only while it
// still points to that manager, so destroying an older manager leaves a newer one in place.
SkinManager* g_current = nullptr;

// A skin file larger than this is not a style sheet.
constexpr qint64 kMaxSheetBytes = 1 << 20;

// An internal skin: the name shown in lists and stored in the settings, and the Qt resource path
// of its sheet.
struct InternalSkin {
    const char* name;
    const char* resource;
};

// ResourceOf picks this list for Brenvolt; any other program gets the Dunmeral list. Names are
// matched exactly, case included.
constexpr InternalSkin kBrenvoltSkins[] = {
    {"UnderWater (internal)", ":/skins/underwater.qss"},
};
constexpr InternalSkin kDunmeralSkins[] = {
    {"AlterMetro (внутренний)", ":/skins/altermetro.qss"},
    {"Ubuntu (internal)", ":/skins/ubuntu.qss"},
    {"Windows 10 (internal)", ":/skins/windows10.qss"},
};

// Linear search; nullptr when the name is not internal, so SheetOf goes on to the skin folder.
template <std::size_t N>
const char* ResourceIn(const InternalSkin (&skins)[N], const QString& name) {
    for (const InternalSkin& s : skins) {
        if (name == QString::fromUtf8(s.name)) return s.resource;
    }
    return nullptr;
}

const char* ResourceOf(settings::Program program, const QString& name) {
    return program == settings::Program::Brenvolt ? ResourceIn(kBrenvoltSkins, name) : ResourceIn(kDunmeralSkins, name);
}

// Gives an empty string for a file that will not open or is over kMaxSheetBytes. Callers take
// empty to mean "does not load", so an empty .qss file counts as not loadable too.
QString ReadSheet(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSheetBytes) return {};
    return QString::fromUtf8(file.read(kMaxSheetBytes));
}

// A skin may name its palette in a comment, so the parts Qt paints from the
// palette rather than from the sheet (disabled text, selections in views,
// tool tips) match it: /* palette: window=#eef4fa text=#10283c ... */
QPalette PaletteOf(const QString& sheet, const QPalette& base) {
    QPalette palette = base;
    // Only the first palette comment counts, and its body ends at the first '*'.
    static const QRegularExpression block(QStringLiteral(R"(/\*\s*palette:([^*]*)\*/)"));
    const QRegularExpressionMatch m = block.match(sheet);
    if (!m.hasMatch()) return palette;
    // Keys are lower-case letters and hyphens, and a colour must be '#' and exactly six hex
    // digits. So "text=#abc" or "text=red" is skipped without notice.
    static const QRegularExpression pair(QStringLiteral(R"(([a-z-]+)\s*=\s*(#[0-9a-fA-F]{6}))"));
    struct Role {
        const char* key;
        QPalette::ColorRole role;
    };
    static const Role roles[] = {
        {"window", QPalette::Window},         {"window-text", QPalette::WindowText},
        {"base", QPalette::Base},             {"alternate-base", QPalette::AlternateBase},
        {"text", QPalette::Text},             {"button", QPalette::Button},
        {"button-text", QPalette::ButtonText}, {"highlight", QPalette::Highlight},
        {"highlighted-text", QPalette::HighlightedText}, {"tooltip-base", QPalette::ToolTipBase},
        {"tooltip-text", QPalette::ToolTipText}, {"link", QPalette::Link},
        {"placeholder", QPalette::PlaceholderText}, {"bright-text", QPalette::BrightText},
    };
    for (auto it = pair.globalMatch(m.captured(1)); it.hasNext();) {
        const QRegularExpressionMatch p = it.next();
        const QString key = p.captured(1);
        const QColor colour(p.captured(2));
        // "disabled-text=#808080" sets the Disabled group of window text, text and button text to
        // that grey, and touches no other group.
        if (key == QLatin1String("disabled-text")) {
            for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(QPalette::Disabled, r, colour);
            continue;
        }
        // Any other known key sets its role in every colour group, and unknown keys are ignored.
        // When a key appears twice, the later pair wins.
        for (const Role& r : roles) {
            if (key == QLatin1String(r.key)) palette.setColor(r.role, colour);
        }
    }
    return palette;
}

}  // namespace

SkinManager::SkinManager(settings::Program program, QObject* parent) : QObject(parent), program_(program) {
    InitSkinResources();
    if (program == settings::Program::Brenvolt) {
        for (const InternalSkin& s : kBrenvoltSkins) internal_ << QString::fromUtf8(s.name);
    } else {
        for (const InternalSkin& s : kDunmeralSkins) internal_ << QString::fromUtf8(s.name);
    }
    // No Apply here: nothing is shown until SetSkinName or SetActive is called.
    name_ = QString::fromUtf8(settings::FilesOf(program).defaultSkinName);
    animations_.fill(true);
    // The system style and palette are taken before any skin changes them, so switching the
    // manager off can bring them back.
    plainStyle_ = QApplication::style()->name();
    style_ = plainStyle_;
    plainPalette_ = QApplication::palette();
    g_current = this;
    // A filter on the application sees the events of every object; it is used for the fade-ins of
    // windows.
    qApp->installEventFilter(this);
}

SkinManager::~SkinManager() {
    if (g_current == this) g_current = nullptr;
}

SkinManager* SkinManager::Current() { return g_current; }

QStringList SkinManager::ListSkins() const {
    // The folder's files come sorted by name, ignoring case. A name already listed is skipped on
    // an exact, case-sensitive match.
    QStringList names = internal_;
    if (directory_.isEmpty()) return names;
    const QFileInfoList files = QDir(directory_).entryInfoList({QStringLiteral("*.qss")}, QDir::Files | QDir::Readable,
                                                               QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& f : files) {
        const QString name = f.completeBaseName();
        if (!name.isEmpty() && !names.contains(name)) names << name;
    }
    return names;
}

QString SkinManager::SheetOf(const QString& name) const {
    // An internal name takes precedence over a folder file of the same name.
    if (const char* resource = ResourceOf(program_, name)) return ReadSheet(QString::fromUtf8(resource));
    // An empty name, or one holding '/', gives no sheet.
    if (directory_.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/'))) return {};
    return ReadSheet(QDir(directory_).filePath(name + QStringLiteral(".qss")));
}

bool SkinManager::Loadable(const QString& name) const { return !SheetOf(name).isEmpty(); }

// The name is stored before Apply so Apply tries it. The result is checked separately, because
// Apply quietly falls back to the default skin.
bool SkinManager::SetSkinName(const QString& name) {
    name_ = name;
    Apply(true);
    return Loadable(name);
}

void SkinManager::SetActive(bool on) {
    // Unchanged: nothing is reapplied and no cross-fade runs.
    if (on == active_) return;
    active_ = on;
    Apply(true);
}

void SkinManager::UseStyle(const QString& name) {
    // While a style sheet is set, QApplication::style() is the sheet's own
    // wrapper, so the style in use is remembered rather than asked for.
    if (name.compare(style_, Qt::CaseInsensitive) == 0) return;
    QApplication::setStyle(name);
    style_ = name;
}

void SkinManager::Apply(bool animate) {
    // A cross-fade runs only when something can change on screen: the skin is on, or it is off
    // while a sheet is still applied.
    if (animate && AnimationOn(SkinAnimation::SkinChange) && (active_ || !applied_.isEmpty()))
        anim::CrossFadeWindows();
    if (!active_) {
        applied_.clear();
        qApp->setStyleSheet(QString());
        UseStyle(plainStyle_);
        QApplication::setPalette(plainPalette_);
        emit SkinApplied();
        return;
    }
    QString sheet = SheetOf(name_);
    // A name that does not load shows the program's default skin. If that is empty too, an empty
    // sheet is applied over Fusion.
    if (sheet.isEmpty()) sheet = SheetOf(QString::fromUtf8(settings::FilesOf(program_).defaultSkinName));
    // Style sheets are drawn most faithfully over Fusion, whatever the
    // desktop's own style is.
    UseStyle(QStringLiteral("Fusion"));
    // Built on Fusion's standard palette after UseStyle, so roles the comment leaves out come from
    // Fusion, not from the previous skin. The palette is set before the sheet.
    QApplication::setPalette(PaletteOf(sheet, QApplication::style()->standardPalette()));
    qApp->setStyleSheet(sheet);
    applied_ = sheet;
    emit SkinApplied();
}

bool SkinManager::eventFilter(QObject* watched, QEvent* e) {
    const QEvent::Type type = e->type();
    // Returns false on every path, so no event is ever consumed. Only the current manager
    // animates.
    if ((type != QEvent::Show && type != QEvent::WindowStateChange) || g_current != this || !watched->isWidgetType())
        return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!w->isWindow()) return false;
    const Qt::WindowType kind = w->windowType();
    // Only top-level windows of the Window, Dialog and Tool kinds fade; popups and tool tips do
    // not.
    if (kind != Qt::Window && kind != Qt::Dialog && kind != Qt::Tool) return false;
    // A non-spontaneous show comes from the program; a spontaneous one, from the window system,
    // does not fade.
    if (type == QEvent::Show && !e->spontaneous()) {
        anim::FadeIn(w, w->isModal() ? SkinAnimation::DialogShow : SkinAnimation::FormShow);
    } else if (type == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(e);
        // Only leaving the minimised state fades in.
        if ((change->oldState() & Qt::WindowMinimized) && !(w->windowState() & Qt::WindowMinimized))
            anim::FadeIn(w, SkinAnimation::Minimize);
    }
    return false;
}

void LoadSkinSettings(SkinManager& skins) {
    // The folder is set first, so the skin name that follows can be found among its files. The
    // current folder is passed as the default.
    skins.SetSkinDirectory(QString::fromStdString(settings::ReadSkinDir(skins.SkinDirectory().toStdString())));
    skins.SetSkinName(QString::fromStdString(settings::ReadSkinName(skins.program())));
}

void ApplySkinOptions(SkinManager& skins) {
    skins.SetActive(settings::ReadUseSkin());
    // Set after SetActive, so a skin change made by SetActive here still uses the animation
    // switches held before.
    skins.SetAnimations(settings::ReadAnimation());
}

void SaveSkinSettings(const SkinManager& skins) {
    settings::WriteSkinSettings(skins.SkinName().toStdString(), skins.SkinDirectory().toStdString());
}

}  // namespace shell
