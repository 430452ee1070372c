// What the monitor window's pages build their controls from: named labels,
// values that keep their room, titled groups, and the user's decimal separator.
#pragma once
#include <QChar>
#include <QString>

#include <initializer_list>

class QGroupBox;
class QLabel;
class QWidget;

namespace monitor {


namespace page_widgets {

QLabel* NamedLabel(const QString& name, const QString& text, QWidget* parent);
// Room for the longest of `texts`, so the layout does not shift as values
// come and go, and an empty value keeps a place where its hint can be had.
void ReserveWidth(QLabel* label, std::initializer_list<const char*> texts);
QGroupBox* Group(const QString& title, QWidget* parent);
// The user's number format, as the figures of a Russian system read "1,5":
// the rule the journal and brenvoltctl follow too, so the state page and the
// journal never write the same time two ways.
QChar DecimalSeparator();

}  // namespace page_widgets

}  // namespace monitor
