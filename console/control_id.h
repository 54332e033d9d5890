#pragma once
// Every control of the console carries the numeric id the station's docs and
// hardware code name it by: as a dynamic property "controlId" and as the
// object name "ctl<id>", so tests and tools find it with FindControl.

#include <QString>
#include <QVariant>
#include <QWidget>

namespace torvane::console {

inline constexpr const char* kControlIdProperty = "controlId";

inline QString ControlObjectName(int id) { return QStringLiteral("ctl%1").arg(id); }

inline void SetControlId(QWidget* widget, int id) {
  widget->setObjectName(ControlObjectName(id));
  widget->setProperty(kControlIdProperty, id);
}

inline int ControlId(const QWidget* widget) { return widget->property(kControlIdProperty).toInt(); }

// The control `id` among the children of `root`, or null.
template <typename T = QWidget>
T* FindControl(const QObject* root, int id) {
  return root->findChild<T*>(ControlObjectName(id));
}

}  // namespace torvane::console
