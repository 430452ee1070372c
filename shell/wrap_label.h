// A label that always shows its whole text: lines break between words and,
// where one word (a long path) is wider than the label, inside it. Its text()
// is the text as given. And the fitting of a window to such a label.
#pragma once
#include <QLabel>

namespace shell {

class WrapLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrapLabel(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QRect TextRect(const QRect& outer) const;
};

// The bounds `form` needs so that `label`, which fills the form's width,
// shows its whole text: taller first, wider only when the screen's height is
// not enough. `rest` is the height of the form's other parts stacked with the
// label. A grown form stays on its screen; one large enough keeps its bounds.
QRect FitToText(const QWidget* form, const WrapLabel* label, int rest);

}  // namespace shell
