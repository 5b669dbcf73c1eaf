#include "ui/shortcuts/Recorder.h"

#include <QHBoxLayout>
#include <QLabel>

namespace HotKeys {

Recorder::Recorder(Name name, RecorderCocoa::OnChange onChange, QWidget* parent)
    : Recorder(static_cast<QWidget*>(nullptr), std::move(name), std::move(onChange), parent) {}

Recorder::Recorder(const QString& title, Name name, RecorderCocoa::OnChange onChange, QWidget* parent)
    : Recorder(new QLabel(title), std::move(name), std::move(onChange), parent) {}

Recorder::Recorder(QWidget* label, Name name, RecorderCocoa::OnChange onChange, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = label;
    if (label_) layout->addWidget(label_);
    field_ = new RecorderCocoa(std::move(name), std::move(onChange));
    layout->addWidget(field_);
}

}  // namespace HotKeys
