// A status label that never widens its window: its text breaks between
// words over as many lines as it may have, and what still does not fit ends
// with "…" after the last whole word; the whole text is then its tooltip.
// Its text() stays the text as given.
#pragma once
#include <QLabel>
#include <QStringList>

class QFontMetrics;

namespace shell {


class ElideLabel final : public QLabel {
    Q_OBJECT
public:
    // `maxLines`: how many lines the label's place holds.
    explicit ElideLabel(int maxLines, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines as painted at the label's width now.
    QStringList ShownLines() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;

private:
    void UpdateToolTip();

    int maxLines_;
};

// `text` in at most `maxLines` lines of `width` pixels: broken between words
// (a line break in the text stays one), the last line ended with "…" after a
// whole word when more is left; a single word wider than a line is cut.
// `cut` says whether anything was left out.
QStringList FitLines(const QString& text, const QFontMetrics& metrics, int width, int maxLines, bool* cut = nullptr);

}  // namespace shell
