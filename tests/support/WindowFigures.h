#pragma once
// A figure of the analysis window as a screen reader reads it: by its
// accessible name, its value the text shown. "<none>" where the window has
// no figure of that name, "<no accessible name>" where the bus would not
// find it by the name.
#include "analysiswindow/AnalysisWindow.h"

#include <QAccessible>
#include <QLineEdit>
#include <QString>

inline QString Figure(const TAnalysisWindow &w, const QString &name)
{
    QLineEdit *edit = w.Figure(name);
    if (!edit)
        return QStringLiteral("<none>");
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(edit);
    if (!a || a->text(QAccessible::Name) != name)
        return QStringLiteral("<no accessible name>");
    return a->text(QAccessible::Value);
}
