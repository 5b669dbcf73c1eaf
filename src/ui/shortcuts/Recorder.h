#pragma once

#include <QString>
#include <QWidget>

#include "ui/shortcuts/RecorderCocoa.h"

class QLabel;

namespace HotKeys {

// The recorder field as a settings row: the bare field, or a label and the
// field side by side. Changing the name switches the field to it; the
// onChange given first stays in force.
class Recorder : public QWidget {
public:
    // The field's alerts go to the dialogs.
    Recorder(std::shared_ptr<Dialogs> dialogs, Name name, RecorderCocoa::OnChange onChange = {},
             QWidget* parent = nullptr);
    Recorder(std::shared_ptr<Dialogs> dialogs, const QString& title, Name name, RecorderCocoa::OnChange onChange = {},
             QWidget* parent = nullptr);
    // A label of the caller's, built once.
    Recorder(std::shared_ptr<Dialogs> dialogs, QWidget* label, Name name, RecorderCocoa::OnChange onChange = {},
             QWidget* parent = nullptr);

    void setName(const Name& name) { field_->setShortcutName(name); }
    RecorderCocoa* field() const { return field_; }
    QWidget* label() const { return label_; }
    bool hasLabel() const { return label_ != nullptr; }

private:
    RecorderCocoa* field_ = nullptr;
    QWidget* label_ = nullptr;
};

}  // namespace HotKeys
