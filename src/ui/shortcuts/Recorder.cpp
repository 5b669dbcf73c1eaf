/*
 * Lays out a recorder field in a horizontal row with no margins, optionally with a label to its
 * left. The constructor that takes a label widget does the work; the other two forward either a
 * null label or a new QLabel holding the title.
 */
#include "ui/shortcuts/Recorder.h"

#include <QHBoxLayout>
#include <QLabel>

namespace HotKeys {

Recorder::Recorder(std::shared_ptr<Dialogs> dialogs, Name name, RecorderCocoa::OnChange onChange, QWidget* parent)
    : Recorder(std::move(dialogs), static_cast<QWidget*>(nullptr), std::move(name), std::move(onChange), parent) {}

Recorder::Recorder(std::shared_ptr<Dialogs> dialogs, const QString& title, Name name, RecorderCocoa::OnChange onChange,
                   QWidget* parent)
    : Recorder(std::move(dialogs), new QLabel(title), std::move(name), std::move(onChange), parent) {}

Recorder::Recorder(std::shared_ptr<Dialogs> dialogs, QWidget* label, Name name, RecorderCocoa::OnChange onChange,
                   QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = label;
    // With a null label the row holds only the field. The layout reparents the label and the field
    // to this row.
    if (label_) layout->addWidget(label_);
    field_ = new RecorderCocoa(std::move(dialogs), std::move(name), std::move(onChange));
    layout->addWidget(field_);
}

}  // namespace HotKeys
