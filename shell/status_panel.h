// A panel of a main window's status bar: it keeps its width whatever text it
// is given and shows a text too long for it shortened with "…", the whole
// text in its tooltip.
#pragma once
#include <QLabel>

namespace shell {

class StatusPanel final : public QLabel {
public:
    // `width`: the panel's width in the design, which it never goes below.
    StatusPanel(const QString& name, int width, QWidget* parent);

    // The whole text, shown as far as the panel's width allows. They hide
    // QLabel's own, so the panel is used through this type.
    void setText(const QString& text);
    QString text() const { return full_; }
    void clear() { setText(QString()); }

    // As wide as the whole text where there is room, never below the
    // design's width, and never wider than that for a long text: a status
    // text does not widen the window.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void Show();

    QString full_;
};

}  // namespace shell
